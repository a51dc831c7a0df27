#include "picture/picture_output.h"

PictureOutputState pictureOutputState;
