/*
 * Turns the shared noise level from decibels into a linear RMS.
 */
#include "source.h"

#include "levels.h"

double noise_rms_linear(void)
{
    return linear_of_db(NOISE_RMS_DBFS);
}
