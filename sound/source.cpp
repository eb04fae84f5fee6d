#include "source.h"

#include <cmath>

double linear_of_db(double db)
{
    return std::pow(10.0, db / 20.0);
}

double noise_rms_linear(void)
{
    return linear_of_db(NOISE_RMS_DBFS);
}
