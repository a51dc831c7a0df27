#pragma once

#include <string>

// A further source of an Alloy layer.
struct LayerSourceRef {
    std::string filepath;
    std::string fileId;
};

// A placed sound; the fields the file references of the sound library touch.
struct Layer {
    std::string filepath;
    std::string fileId;
    LayerSourceRef alloyMid;
    LayerSourceRef alloyHigh;
    LayerSourceRef alloyEnv;
};
