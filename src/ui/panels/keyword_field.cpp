#include "ui/panels/keyword_field.h"

#include "ui/panels/shared_widgets.h"

// A plain field that keeps the completion callback wired; the suggestion list joins it with the
// trace tab's keyword box.
bool KeywordCompletionField(const char* id, const char* hint, char* buffer, size_t capacity,
                            const std::vector<KeywordIndexEntry>& /*vocabulary*/, float width,
                            ImGuiInputTextFlags extraFlags)
{
    static KeywordCompletionState state;
    ImGui::SetNextItemWidth(width);
    return ImGui::InputTextWithHint(id, hint, buffer, capacity, extraFlags | ImGuiInputTextFlags_CallbackAlways,
                                    SearchWordReplaceCallback, &state);
}
