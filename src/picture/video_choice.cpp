/*
 * Asks for the reference video through an optional dialog hook.
 */
#include "picture/video_choice.h"

#include "platform/file_dialog_hooks.h"

std::string missingProjectVideo;

std::string ChooseVideoFile()
{
    // An unset hook gives the same empty answer as choosing nothing.
    if (!fileDialogHooks.openFile) return {};
    return fileDialogHooks.openFile("Select a video file for reference", "mp4,mov,m4v,avi,mkv,wmv,webm,mxf");
}
