#include <cstdio>

#include "app/version.h"

int main(int argc, char** argv)
{
    std::printf("Zelkora %s (%s)\n", AppVersion, AppPlatform);
    return 0;
}
