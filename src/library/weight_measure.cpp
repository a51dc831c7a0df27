#include "library/weight_measure.h"

MeasureWeightsJob measureWeights;
