package vendor.tolvar_vesperine.healthservices;

import vendor.tolvar_vesperine.healthservices.DataType;

/** A change in the availability of one data type or of location. */
@VintfStability
union AvailabilityUpdate {
    DataTypeAvailability dataTypeAvailability;
    LocationAvailability locationAvailability;

    /** The availability of one data type, as of elapsedTimeSinceBootNanos. */
    @VintfStability
    parcelable DataTypeAvailability {
        DataType dataType = DataType.PASSIVE_STEP_COUNT;
        DataTypeAvailabilityStatus dataTypeAvailabilityStatus =
                DataTypeAvailabilityStatus.AVAILABLE;
        long elapsedTimeSinceBootNanos;

        @VintfStability
        @Backing(type="byte")
        enum DataTypeAvailabilityStatus {
            AVAILABLE = 0,
            TEMPORARILY_UNAVAILABLE = 1,
            UNAVAILABLE = 2,
            ACQUIRING = 3,
            UNAVAILABLE_DEVICE_OFF_BODY = 4,
        }
    }

    /** The availability of location, as of elapsedTimeSinceBootNanos. */
    @VintfStability
    parcelable LocationAvailability {
        LocationAvailabilityStatus locationAvailabilityStatus =
                LocationAvailabilityStatus.UNKNOWN;
        long elapsedTimeSinceBootNanos;

        @VintfStability
        @Backing(type="byte")
        enum LocationAvailabilityStatus {
            UNKNOWN = 0,
            UNAVAILABLE = 1,
            NO_GNSS = 2,
            ACQUIRING = 3,
            ACQUIRED_UNTETHERED = 4,
        }
    }
}
