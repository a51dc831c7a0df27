// Zelkora's entry point; the start-up, the main loop and the shutdown are app/program_entry.*.
#include "app/program_entry.h"

int main(int argc, char** argv)
{
    return RunProgram(argc, argv);
}
