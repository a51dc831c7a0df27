// Zelkora's entry point; the start-up, the main loop and the shutdown are app/program_entry.*.
#include "app/program_entry.h"
#include "platform/heap_settings.h"

int main(int argc, char** argv)
{
    ConfigureAudioHeap();
    return RunProgram(argc, argv);
}
