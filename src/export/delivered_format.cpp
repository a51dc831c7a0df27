#include "export/delivered_format.h"

#include "model/layer.h"

std::string DescribeDeliveredFormat(const Layer& layer)
{
    static const char* const names[4] = {"mono", "stereo", "5.1", "7.1"};
    std::string text = layer.fmt >= 0 && layer.fmt < 4 ? names[layer.fmt] : "stereo";
    if (layer.fitRole == 1 || layer.fitRole == 2 || (layer.srcFmt >= 0 && layer.fmt < layer.srcFmt))
        text += " (folded)";
    else if (layer.srcFmt >= 0 && layer.fmt > layer.srcFmt)
        text += " (upmixed by the spatialiser)";
    return text;
}
