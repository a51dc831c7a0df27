/*
 * Words a layer's format change from its two format codes, with their channel counts choosing the
 * bracketed suffix.
 */
#include "export/delivered_format.h"

#include "audio/spatial_format.h"
#include "model/layer.h"

static const char* FormatName(int format)
{
    static const char* const names[4] = {"mono", "stereo", "5.1", "7.1"};
    // A code outside 0 to 3 gives "?" instead of reading past the table.
    return format >= 0 && format < 4 ? names[format] : "?";
}

std::string DescribeDeliveredFormat(const Layer& layer)
{
    if (layer.srcFmt < 0 || layer.srcFmt == layer.fmt) return std::string();
    std::string text = std::string(FormatName(layer.srcFmt)) + " \xE2\x86\x92 " + FormatName(layer.fmt);
    const int from = FormatChannelCount(layer.srcFmt), to = FormatChannelCount(layer.fmt);
    if (to > from)
        text += " (upmixed by the spatialiser)";
    else if (to < from)
        text += " (folded)";
    return text;
}
