package vendor.tolvar_vesperine.healthservices;

/** What the device can do with connected devices. */
@VintfStability
parcelable ConnectedDevicesCapabilities {
    byte[] supportedCapabilities;
}
