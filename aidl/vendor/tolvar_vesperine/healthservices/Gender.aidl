package vendor.tolvar_vesperine.healthservices;

/** The user's gender in the profile. */
@VintfStability
@Backing(type="int")
enum Gender {
    MALE = 0,
    FEMALE = 1,
    OTHER = 2,
}
