/* Compiles the public header as C, as hosts written in C include it. */
#include "Floorlink.h"

typedef bool (*SetPublicValuesFn)(const char*, const char*, char*);
SetPublicValuesFn floorlink_test_header_from_c = setPublicValues;
