/*
 * Asks the user for a file or folder and does not return until there is an answer. The public
 * dialogs go through RunDialog, which tries the desktop's chooser first and otherwise runs the
 * built-in browser in a nested frame loop. The browser's state lives in a FileBrowser record:
 * DrawFileBrowser turns clicks and keys into calls that change it, and the loop runs until done is
 * set by an accepted choice or a cancel. The loop draws in a GUI context of its own over a
 * captured picture of the main window. lastFolder carries the place reached from one dialog to the
 * next, whichever chooser served.
 */
#include "ui/shell/file_dialogs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "ui/shell/fonts.h"
#include "base/monotonic_clock.h"
#include "platform/gui_backend.h"
#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/gl_device.h"
#include "platform/gui_backend.h"
#include "platform/portal_file_chooser.h"
#include "platform/sdl_events.h"
#include "platform/sdl_window.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

// Supplies the project path that SaveExportDialog builds its suggested name from; while it is null
// an empty path is used.
std::string (*fileDialogProjectPath)() = nullptr;

namespace {

std::string lastFolder;  // where the last dialog ended, to start the next one there

// The error_code form makes a path that cannot be examined count as no folder instead of throwing.
// Links to folders count as folders.
bool IsFolder(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::string HomeOrRoot()
{
    const std::string home = HomeFolder();
    return home.empty() ? std::string("/") : home;
}

// Resolves typed text against the folder shown: "/tmp" replaces the folder, "~" and "~/a" start at
// the home folder, and "b" in "/x" gives "/x/b". An empty name gives the folder itself. "~bob" is
// an ordinary name here, not another user's home.
std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (name.empty()) return folder;
    if (name[0] == '/') return name;
    if (name == "~") return HomeOrRoot();
    if (name.rfind("~/", 0) == 0) return HomeOrRoot() + name.substr(1);
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Works on the text alone: "/a/b/../c/" becomes "/a/c" without looking at the disk, so links are
// not resolved. The trailing slash has to go because folders are compared as strings in
// FileBrowserAccept, where "/a" and "/a/" must be equal.
std::string Normalised(const std::string& path)
{
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p.empty() ? std::string("/") : p;
}

std::string ParentFolder(const std::string& folder)
{
    // Normalised first, because the parent_path of "/a/b/" would be "/a/b" and not "/a". The
    // parent of "/" is "/" again.
    const std::string p = fs::path(Normalised(folder)).parent_path().string();
    return p.empty() ? std::string("/") : p;
}

// Ends the browser with a choice; an empty result counts as not accepted. lastFolder is taken from
// b.folder, so a caller returning a file from another folder must set b.folder before the call.
void Finish(FileBrowser& b, std::vector<std::string> result)
{
    b.result = std::move(result);
    b.accepted = !b.result.empty();
    b.done = true;
    if (b.accepted) lastFolder = b.folder;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

std::vector<std::string> ParseExtensionList(const char* extensions)
{
    std::vector<std::string> out;
    // A null list is the same as an empty one, and an empty one lets every file through in
    // FileBrowserMatches.
    if (!extensions) return out;
    const std::string text = extensions;
    size_t start = 0;
    // The test includes start == size, which a trailing comma leads to; substr still allows that
    // position and gives an empty item, which is dropped. " wav,mp3,,flac," yields wav, mp3 and
    // flac.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item = TrimWhitespace(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Builds the text shown under the listing: wav and mp3 give "*.wav;*.mp3".
std::string FilterPattern(const std::vector<std::string>& extensions)
{
    std::string pattern;
    for (const std::string& e : extensions) {
        if (!pattern.empty()) pattern += ';';
        pattern += "*." + e;
    }
    return pattern;
}

std::string ExportDialogInitialName(const std::string& projectPath)
{
    std::string name = FileNameOf(projectPath);
    // Only the last extension goes: "demo.take2.ext" becomes "demo.take2". A name that is nothing
    // but an extension ends up empty and is replaced below.
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name.empty() ? std::string("Untitled") : name;
}

// Appends the extension unless it is there in any letter case: with "wav", "Mix.WAV" stays as it
// is, and "mix.v2" becomes "mix.v2.wav" because another ending does not count. An empty name stays
// empty rather than turning into a bare extension.
std::string WithDefaultExtension(const std::string& name, const std::string& extension)
{
    if (extension.empty() || name.empty()) return name;
    const std::string suffix = "." + extension;
    if (name.size() > suffix.size() && EqualsIgnoreCase(std::string_view(name).substr(name.size() - suffix.size()), suffix))
        return name;
    return name + suffix;
}

// ---------------------------------------------------------------------------------------------
// Browser state
// ---------------------------------------------------------------------------------------------

bool FileBrowserMatches(const FileBrowser& b, const std::string& name)
{
    if (b.extensions.empty()) return true;
    // Compares what follows the last dot, so "a.tar.gz" matches "gz" but never "tar.gz". A name
    // whose only dot is its first character has no extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    for (const std::string& e : b.extensions)
        if (EqualsIgnoreCase(ext, e)) return true;
    return false;
}

// Gathers the new listing in locals and puts it into the record only at the end. A folder that
// cannot be opened therefore leaves the old listing, folder and selection in place and only sets
// the error. b.folder is always stored normalised, which the comparison in FileBrowserAccept
// relies on.
bool ReadBrowserFolder(FileBrowser& b, const std::string& folder)
{
    const std::string target = Normalised(folder);
    std::error_code ec;
    fs::directory_iterator it(target, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        b.error = "Cannot open " + target + ": " + ec.message();
        return false;
    }
    std::vector<FileBrowserEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // An error code per entry: a file whose type or size cannot be read must not end the loop,
        // which watches ec.
        std::error_code e2;
        FileBrowserEntry entry;
        entry.name = name;
        entry.folder = it->is_directory(e2);  // follows links to folders
        if (!entry.folder) {
            if (b.mode == FileDialogMode::Folder || !FileBrowserMatches(b, name)) continue;
            entry.size = it->file_size(e2);
            // On failure file_size returns the largest value of its type, which would be shown as
            // an enormous file.
            if (e2) entry.size = 0;
        }
        entries.push_back(std::move(entry));
    }
    // Folders come first, then names without regard to case. Names that differ only in case, such
    // as "Mix" and "mix", fall back to an exact comparison, so their order does not change from
    // one reading to the next.
    std::sort(entries.begin(), entries.end(), [](const FileBrowserEntry& a, const FileBrowserEntry& c) {
        if (a.folder != c.folder) return a.folder;
        if (!EqualsIgnoreCase(a.name, c.name)) return CompareIgnoreCase(a.name, c.name);
        return a.name < c.name;
    });
    b.folder = target;
    b.pathText = target;
    b.entries = std::move(entries);
    // selected runs parallel to entries and is indexed by the same row, so the two must always be
    // replaced together.
    b.selected.assign(b.entries.size(), false);
    b.error.clear();
    return true;
}

void OpenFileBrowser(FileBrowser& b, FileDialogMode mode, const std::string& title,
                     const std::vector<std::string>& extensions, const std::string& defaultExtension,
                     const std::string& initialName, const std::string& startFolder)
{
    // Starts from a fresh record, so that no result, done flag or open question of an earlier run
    // survives.
    b = FileBrowser{};
    b.mode = mode;
    b.title = title;
    b.extensions = extensions;
    b.defaultExtension = defaultExtension;
    b.nameText = initialName;
    // Tries the folders in order until one can be read. An error left by one that exists but
    // cannot be opened is cleared by the next success.
    for (const std::string& f : {startFolder, lastFolder, DocumentsFolder(), HomeOrRoot(), std::string("/")})
        if (IsFolder(f) && ReadBrowserFolder(b, f)) break;
}

void FileBrowserClick(FileBrowser& b, int row)
{
    if (row < 0 || row >= int(b.entries.size())) return;
    b.error.clear();
    std::fill(b.selected.begin(), b.selected.end(), false);
    b.selected[row] = true;
    const FileBrowserEntry& e = b.entries[row];
    // Clicking a folder while looking for a file selects the row but keeps the name typed so far,
    // so that a save name survives browsing.
    if (!e.folder && b.mode != FileDialogMode::Folder) b.nameText = e.name;
}

void FileBrowserActivate(FileBrowser& b, int row)
{
    if (row < 0 || row >= int(b.entries.size())) return;
    // A copy, because ReadBrowserFolder replaces b.entries and a reference into it would dangle.
    const FileBrowserEntry e = b.entries[row];
    if (e.folder) {
        ReadBrowserFolder(b, JoinPath(b.folder, e.name));
        return;
    }
    std::fill(b.selected.begin(), b.selected.end(), false);
    b.selected[row] = true;
    b.nameText = e.name;
    // Goes the same way as the accept button, so that a double click on an existing file in Save
    // mode also has to pass the overwrite question.
    FileBrowserAccept(b);
}

void FileBrowserUp(FileBrowser& b) { ReadBrowserFolder(b, ParentFolder(b.folder)); }

// Settles the folder box first, then the choice by mode. A call does not always finish the dialog:
// it may instead set an error, open a typed folder, or raise the overwrite question, and the
// browser then stays open with done still false. An empty file name does nothing.
void FileBrowserAccept(FileBrowser& b)
{
    b.error.clear();
    // A path typed into the folder box and not yet entered counts: what is typed is what is
    // chosen (or, for files, where the name is looked for).
    const std::string typedFolder = TrimWhitespace(b.pathText);
    // Both sides are compared in normalised form, so "/x/a/" typed while "/x/a" is shown counts as
    // unchanged, whereas "../b" there leads to "/x/b".
    if (!typedFolder.empty() && Normalised(JoinPath(b.folder, typedFolder)) != b.folder) {
        const std::string target = JoinPath(b.folder, typedFolder);
        if (!IsFolder(target)) {
            b.error = "Folder not found: " + typedFolder;
            return;
        }
        if (b.mode == FileDialogMode::Folder) {
            Finish(b, {Normalised(target)});
            return;
        }
        const std::string keptName = b.nameText;
        if (!ReadBrowserFolder(b, target)) return;
        b.nameText = keptName;
    }
    if (b.mode == FileDialogMode::Folder) {
        // A selected row takes precedence over the folder being shown, which is returned only when
        // nothing is selected.
        for (size_t i = 0; i < b.entries.size(); i++)
            if (b.selected[i] && b.entries[i].folder) {
                Finish(b, {JoinPath(b.folder, b.entries[i].name)});
                return;
            }
        Finish(b, {b.folder});
        return;
    }
    const std::string name = TrimWhitespace(b.nameText);
    if (name.empty()) return;
    std::string path = JoinPath(b.folder, name);
    if (IsFolder(path)) {  // a typed folder is opened, not returned
        // The name has to be cleared, or the next accept would look for the same name inside the
        // folder just opened.
        if (ReadBrowserFolder(b, path)) b.nameText.clear();
        return;
    }
    std::error_code ec;
    if (b.mode == FileDialogMode::Save) {
        // The extension is added before the check for an existing file, so that the overwrite
        // question is about the path really returned: typing "mix" must find an existing
        // "mix.wav".
        path = WithDefaultExtension(path, b.defaultExtension);
        const std::string parent = ParentFolder(path);
        if (!IsFolder(parent)) {
            b.error = "The folder " + parent + " does not exist.";
            return;
        }
        if (fs::exists(path, ec)) {
            // The folder test above saw the name as typed. With the extension added it may be a
            // different path, and that one can be a folder too.
            if (IsFolder(path)) {
                b.error = name + " is a folder.";
                return;
            }
            // The path waits here while the question is open; FileBrowserConfirmOverwrite either
            // returns it or drops it.
            b.pendingSavePath = path;
            b.confirmOverwrite = true;
            return;
        }
        // A typed name may itself hold a path, such as "sub/mix", so the folder to be remembered
        // is the file's own parent.
        b.folder = Normalised(parent);
        Finish(b, {path});
        return;
    }
    // Missing files are turned away, and so is anything that is not a regular file. A link counts
    // as what it points to.
    if (!fs::is_regular_file(path, ec)) {
        b.error = "File not found: " + name;
        return;
    }
    b.folder = Normalised(ParentFolder(path));
    Finish(b, {path});
}

bool FileBrowserNewFolder(FileBrowser& b, const std::string& typed)
{
    b.error.clear();
    const std::string name = TrimWhitespace(typed);
    // Only a single path component is taken: with "/" in it, or as "." or "..", the name would
    // lead to some other folder than a new one in the folder shown.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        b.error = name.empty() ? "Type a name for the new folder." : "A folder name cannot be \"" + name + "\" or hold \"/\".";
        return false;
    }
    const std::string path = JoinPath(b.folder, name);
    std::error_code ec;
    // Looks at the entry itself and not at what it points to, so a link whose target is gone still
    // counts as taken.
    if (fs::exists(fs::symlink_status(path, ec))) {
        b.error = name + " already exists here.";
        return false;
    }
    // create_directory can return false without setting ec, for example when the folder has
    // appeared in the meantime, so both are tested and the message has a fallback text.
    if (!fs::create_directory(path, ec) || ec) {
        b.error = "Cannot create " + name + ": " + (ec ? ec.message() : std::string("unknown error"));
        LogLine("[Dialog] cannot create folder %s: %s\n", path.c_str(), b.error.c_str());
        return false;
    }
    // The new folder's row is known only after the list has been read and sorted again, hence the
    // search by name. Selecting it makes "Select Folder" return it. A name starting with a dot is
    // created but not listed, so nothing gets selected.
    ReadBrowserFolder(b, b.folder);
    for (size_t i = 0; i < b.entries.size(); i++)
        if (b.entries[i].folder && b.entries[i].name == name) {
            FileBrowserClick(b, int(i));
            break;
        }
    return true;
}

// Answers the question raised by FileBrowserAccept. Without replace only the waiting path is
// dropped, and the browser stays open with the typed name for another try.
void FileBrowserConfirmOverwrite(FileBrowser& b, bool replace)
{
    b.confirmOverwrite = false;
    if (!replace) {
        b.pendingSavePath.clear();
        return;
    }
    b.folder = Normalised(ParentFolder(b.pendingSavePath));
    Finish(b, {b.pendingSavePath});
}

void FileBrowserCancel(FileBrowser& b)
{
    b.result.clear();
    b.accepted = false;
    b.done = true;
}

// ---------------------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------------------

namespace {

// ImGui edits the string's own buffer. When the text needs another length the string is resized,
// which may move its storage, so ImGui must be given the new address.
int ResizeString(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(size_t(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

bool InputString(const char* label, std::string& s, ImGuiInputTextFlags flags = 0)
{
    // capacity() does not count the terminating zero, for which std::string keeps one more byte;
    // hence the + 1.
    return ImGui::InputText(label, s.data(), s.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize, ResizeString, &s);
}

// The unit changes at powers of 1024: 1000 gives "1000 B" and 1572864 gives "1.5 MB".
std::string SizeText(uintmax_t bytes)
{
    char buf[32];
    if (bytes < 1024)
        std::snprintf(buf, sizeof(buf), "%ju B", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(buf, sizeof(buf), "%.0f KB", double(bytes) / 1024.0);
    else if (bytes < 1024ull * 1024 * 1024)
        std::snprintf(buf, sizeof(buf), "%.1f MB", double(bytes) / (1024.0 * 1024.0));
    else
        std::snprintf(buf, sizeof(buf), "%.2f GB", double(bytes) / (1024.0 * 1024.0 * 1024.0));
    return buf;
}

const char* AcceptLabel(FileDialogMode mode)
{
    switch (mode) {
    case FileDialogMode::Save: return "Save";
    case FileDialogMode::Folder: return "Select Folder";
    default: return "Open";
    }
}

}  // namespace

// Must be called inside a frame of the dialogs' own context. Buttons change b while the frame is
// being built, so the parts drawn after a click already show the new state.
void DrawFileBrowser(FileBrowser& b)
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 display = io.DisplaySize;
    const ImVec2 size(std::min(760.0f, display.x - 40), std::min(520.0f, display.y - 40));
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    // Sets the alpha bits to full, so the backdrop does not show through the browser whatever
    // alpha the palette entry has.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, themePalette[8] | IM_COL32_A_MASK);
    ImGui::Begin("##filebrowser", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
    // Popped straight after Begin, which has taken the values for this window, so that what is
    // drawn inside does not inherit them.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    ImGui::TextUnformatted(b.title.c_str());
    ImGui::Spacing();

    // Folder row: up, home, the editable path.
    if (ImGui::Button(ICON_ARROW_UP "##up")) FileBrowserUp(b);
    ImGui::SetItemTooltip("Up one folder");
    ImGui::SameLine();
    if (ImGui::Button(ICON_HOUSE "##home")) ReadBrowserFolder(b, HomeOrRoot());
    ImGui::SetItemTooltip("Home folder");
    ImGui::SameLine();
    if (ImGui::Button("New Folder")) {
        b.newFolderOpen = true;
        b.newFolderName.clear();
        b.error.clear();
    }
    ImGui::SetItemTooltip("Make a folder in the folder shown");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (InputString("##path", b.pathText, ImGuiInputTextFlags_EnterReturnsTrue)) {
        const std::string target = JoinPath(b.folder, TrimWhitespace(b.pathText));
        if (IsFolder(target))
            ReadBrowserFolder(b, target);
        else
            b.error = "Folder not found: " + TrimWhitespace(b.pathText);
    }

    // The listing.
    const float footer = ImGui::GetFrameHeightWithSpacing() * 2 + ImGui::GetTextLineHeightWithSpacing() + 8;
    const ImGuiTableFlags tableFlags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuter |
                                       ImGuiTableFlags_SizingStretchProp;
    // A double click is only noted here and acted on after EndTable: opening a folder replaces
    // b.entries, while the loop still holds a reference into it and the clipper its old count.
    int activated = -1;
    // A negative height leaves that much room below the table, for the message line, the name row
    // and the buttons.
    if (ImGui::BeginTable("##entries", 2, tableFlags, ImVec2(0, -footer))) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 90);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(int(b.entries.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; i++) {
                const FileBrowserEntry& e = b.entries[i];
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // The row number after "##" is not displayed, but keeps the ids of the rows apart.
                const std::string label = std::string(e.folder ? ICON_FOLDER : ICON_FILE) + "  " + e.name + "##" +
                                          std::to_string(i);
                if (ImGui::Selectable(label.c_str(), b.selected[i],
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
                    // With AllowDoubleClick the row reports both presses of a double click: the
                    // first one selects it, the second one activates it.
                    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                        activated = i;
                    else
                        FileBrowserClick(b, i);
                }
                ImGui::TableNextColumn();
                if (!e.folder) ImGui::TextDisabled("%s", SizeText(e.size).c_str());
            }
        }
        ImGui::EndTable();
    }
    if (activated >= 0) FileBrowserActivate(b, activated);

    if (!b.error.empty())
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(IM_COL32(255, 120, 100, 255)), "%s", b.error.c_str());
    else if (b.entries.empty())
        ImGui::TextDisabled("%s", b.mode == FileDialogMode::Folder ? "No folders here" : "No matching files here");
    else
        ImGui::TextDisabled("%s", b.mode == FileDialogMode::Folder ? "Select a folder, or choose the one shown above"
                                  : b.extensions.empty()           ? "All files"
                                                                   : ("Files (" + FilterPattern(b.extensions) + ")").c_str());

    // Name row and buttons.
    bool accept = false;
    if (b.mode != FileDialogMode::Folder) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("File name");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-FLT_MIN);
        // Only on the window's first frame; asking for the focus on later ones would take it away
        // from the folder box.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        if (InputString("##name", b.nameText, ImGuiInputTextFlags_EnterReturnsTrue)) accept = true;
    } else {
        // Takes the height of the missing name row, so that the buttons sit in the same place in
        // every mode.
        ImGui::Dummy(ImVec2(0, ImGui::GetFrameHeight()));
    }
    const float buttonW = 120;
    // Right-aligns the two buttons; 14 is the window padding pushed above. At a width of 760 with
    // 8 px of spacing they start at 760 - 14 - 240 - 8 = 498.
    ImGui::SetCursorPosX(ImGui::GetWindowWidth() - 14 - 2 * buttonW - ImGui::GetStyle().ItemSpacing.x);
    if (ImGui::Button("Cancel", ImVec2(buttonW, 0))) FileBrowserCancel(b);
    ImGui::SameLine();
    if (ImGui::Button(AcceptLabel(b.mode), ImVec2(buttonW, 0))) accept = true;
    // Cancel in the same frame has already set done, and must not be followed by an accept.
    if (accept && !b.done) FileBrowserAccept(b);
    // While one of the popups is open, Escape belongs to it and must not close the whole browser
    // as well.
    if (!b.confirmOverwrite && !b.newFolderOpen && !b.done && ImGui::IsKeyPressed(ImGuiKey_Escape, false))
        FileBrowserCancel(b);

    // newFolderOpen decides whether the popup shows: it is asked for on every frame while the flag
    // is set, so closing it takes both clearing the flag and CloseCurrentPopup.
    if (b.newFolderOpen) ImGui::OpenPopup("New Folder##newfolder");
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    if (ImGui::BeginPopupModal("New Folder##newfolder", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Name of the new folder:");
        ImGui::SetNextItemWidth(2 * buttonW + ImGui::GetStyle().ItemSpacing.x);
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        bool create = InputString("##newfoldername", b.newFolderName, ImGuiInputTextFlags_EnterReturnsTrue);
        if (!b.error.empty())
            ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(IM_COL32(255, 120, 100, 255)), "%s", b.error.c_str());
        ImGui::Spacing();
        if (ImGui::Button("Create##newfolder", ImVec2(buttonW, 0))) create = true;
        ImGui::SameLine();
        bool close = ImGui::Button("Cancel##newfolder", ImVec2(buttonW, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false);
        // A refused name leaves the popup open, with the reason FileBrowserNewFolder has put into
        // b.error drawn inside it.
        if (create && FileBrowserNewFolder(b, b.newFolderName)) close = true;
        if (close) {
            b.newFolderOpen = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();

    if (b.confirmOverwrite) ImGui::OpenPopup("Replace file?##overwrite");
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 12));
    if (ImGui::BeginPopupModal("Replace file?##overwrite", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        const std::string name = fs::path(b.pendingSavePath).filename().string();
        ImGui::Text("%s already exists.", name.c_str());
        ImGui::TextUnformatted("Do you want to replace it?");
        ImGui::Spacing();
        if (ImGui::Button("Replace", ImVec2(buttonW, 0))) {
            FileBrowserConfirmOverwrite(b, true);
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ImGui::Button("Keep##keep", ImVec2(buttonW, 0)) || ImGui::IsKeyPressed(ImGuiKey_Escape, false)) {
            FileBrowserConfirmOverwrite(b, false);
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    ImGui::PopStyleVar();
    ImGui::End();
}

// ---------------------------------------------------------------------------------------------
// Modal run
// ---------------------------------------------------------------------------------------------

namespace {

// Created for a dialog when needed and destroyed at its end, so it is null between dialogs.
ImGuiContext* dialogContext = nullptr;

bool EnsureDialogContext()
{
    if (dialogContext) return true;
    ImGuiContext* outer = ImGui::GetCurrentContext();
    dialogContext = ImGui::CreateContext();
    ImGui::SetCurrentContext(dialogContext);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Lets all input queued before a frame take effect in that frame, where ImGui would by default
    // spread quick presses and releases over several.
    io.ConfigInputTrickleEventQueue = false;
    ImFont* font = AddUiFont(exeFolder, "Roboto-Regular", kFontSizes[1][1]);
    if (!font) font = io.Fonts->AddFontDefault();
    io.FontDefault = font;
    ImGui::StyleColorsDark();
    // The backends attach to the current context, so this has to run while dialogContext is the
    // current one; the outer context keeps its own.
    const bool ok = InitGuiBackends(mainWindow);
    if (!ok) {
        ImGui::DestroyContext(dialogContext);
        dialogContext = nullptr;
    }
    // Reached on success and on failure alike, so the caller always gets its own context back.
    ImGui::SetCurrentContext(outer);
    return ok;
}

}  // namespace

void ShutdownFileDialogs()
{
    // Makes a repeated call do nothing. The dialog's context must not be the current one on entry,
    // or the last line would make a destroyed context current; EndModalFrames switches back to the
    // outer one first.
    if (!dialogContext) return;
    ImGuiContext* outer = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(dialogContext);
    // Has to come before DestroyContext, since the backends' data hangs on the context being
    // destroyed.
    ShutdownGuiBackends();
    ImGui::DestroyContext(dialogContext);
    dialogContext = nullptr;
    ImGui::SetCurrentContext(outer);
}

// Called once per turn of the modal loop, before that turn's frame is drawn; it may change the
// browser's state or finish it.
void (*fileBrowserFrameHook)(FileBrowser& browser) = nullptr;

namespace {

// The dialogs' own frames over a picture of the window as it was: the outer GUI is not drawn
// while a dialog has the input.
struct ModalFrames {
    ImGuiContext* outer = nullptr;
    ImTextureID backdrop = ImTextureID_Invalid;
    double period = 1.0 / 60;
    bool active = false;
};

bool BeginModalFrames(ModalFrames& f)
{
    // On failure f stays inactive and the current context is unchanged, so a later EndModalFrames
    // on it does nothing.
    if (!mainWindow || !GlDeviceReady() || !EnsureDialogContext()) return false;
    f.outer = ImGui::GetCurrentContext();
    // The window as it looks now: the last frame drawn, drawn again. Neither the screen (a
    // virtual display cannot read it back) nor the back buffer after a swap can be relied on.
    RenderKeptFrame();
    f.backdrop = CaptureFrameBuffer();
    ImGui::SetCurrentContext(dialogContext);
    f.period = 1.0 / DisplayRefreshRate(mainWindow);
    f.active = true;
    return true;
}

// One frame: input (left queued when takeInput is false), the dimmed backdrop, what draw adds, and
// the wait to the display's period.
void ModalFrame(ModalFrames& f, bool busyInput, const std::function<void()>& draw, bool takeInput = true)
{
    const double start = MonotonicSeconds();
    if (takeInput) PumpEvents(busyInput ? 0 : 50, false);
    BeginGuiFrame();
    ApplyTheme();
    ImDrawList* bg = ImGui::GetBackgroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The v coordinates are swapped because rows read from an OpenGL frame buffer begin at the
    // bottom. Without a captured picture only the dimming is drawn.
    if (f.backdrop != ImTextureID_Invalid)
        bg->AddImage(ImTextureRef(f.backdrop), ImVec2(0, 0), display, ImVec2(0, 1), ImVec2(1, 0));
    bg->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 110));
    if (draw) draw();
    ImGui::Render();
    RenderGuiDrawData();
    SwapBackBuffer(mainWindow);
    // Measured from the start of the frame, so the time already spent counts: at 60 Hz a frame
    // that took 5 ms sleeps about 11.7 ms, and one over the period does not sleep at all.
    const double wait = start + f.period - MonotonicSeconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void EndModalFrames(ModalFrames& f)
{
    if (!f.active) return;
    f.active = false;
    // Has to come first: the input clearing below is meant for the outer context's IO, and
    // ShutdownFileDialogs needs the dialog's context to be no longer current.
    ImGui::SetCurrentContext(f.outer);
    repaintRequested = true;  // the screen shows the dialog until the next full frame
    // Buttons and keys released while the dialog had the input never reached the outer GUI.
    ImGui::GetIO().ClearInputKeys();
    ImGui::GetIO().ClearInputMouse();
    // The next dialog starts from a GUI context of its own: a button or key this one ended on (a
    // double click on a file, Enter in the name box) would stay held there and swallow the next
    // dialog's first press, and its windows would not count as new, so nothing would take focus.
    ShutdownFileDialogs();
}

}  // namespace

std::vector<std::string> RunFileBrowserModal(FileBrowser& b)
{
    ModalFrames f;
    // When no frames can be shown, the result looks the same to the caller as a cancelled dialog.
    if (!BeginModalFrames(f)) return {};
    // Clicks and keys that come while the browser is first laid out wait in the queue until it is
    // there to take them and its name box has the keyboard: a click on the first frame would land
    // on no window, and typing before the name box is focused would go nowhere.
    constexpr int kMostFramesHeld = 4;
    // Input is held during frames 0 to 3 at most. From frame 4 on it is taken even if the name box
    // never got the keyboard, so the dialog cannot stay deaf.
    int frames = 0;
    while (!b.done) {
        if (fileBrowserFrameHook) fileBrowserFrameHook(b);
        const ImGuiIO& io = ImGui::GetIO();
        // WantTextInput tells what the frames drawn so far have led to, which is why at least one
        // is needed. Folder mode has no name box to wait for.
        const bool ready = frames > 0 && (b.mode == FileDialogMode::Folder || io.WantTextInput);
        const bool active = io.WantTextInput || ImGui::IsAnyItemActive();
        ModalFrame(
            f, active,
            [&] {
                if (appState.closeRequested) FileBrowserCancel(b);  // the window's close cancels the dialog first
                DrawFileBrowser(b);
            },
            ready || frames >= kMostFramesHeld);
        frames++;
    }
    EndModalFrames(f);
    return b.accepted ? b.result : std::vector<std::string>();
}

// ---------------------------------------------------------------------------------------------
// The desktop's chooser
// ---------------------------------------------------------------------------------------------

bool fileDialogBuiltin = false;
int fileDialogPortalTimeoutMs = 5000;

namespace {

// The bus whose portal did not answer: later dialogs go straight to the browser.
std::string portalMissingOn;

// Names the session bus, so that a failure is remembered for that bus only; with another address
// the portal is tried again. The "runtime:" prefix keeps the key from being empty, which would
// equal the initial value of portalMissingOn and skip the portal from the start.
std::string SessionBusKey()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string("runtime:") + (runtime ? runtime : "");
}

// Keeps the window drawn (dimmed, the chooser on top of it) while the portal's chooser is open.
bool PortalWaitFrame(void* user)
{
    auto* f = static_cast<ModalFrames*>(user);
    if (f->active) ModalFrame(*f, true, nullptr);  // the bus wait paces the loop, not the window's events
    return !appState.closeRequested;
}

// True when the desktop's chooser answered (chosen holds the paths, empty when cancelled); false
// when it is not to be had and the browser must serve.
bool AskDesktopChooser(PortalFileRequest request, std::vector<std::string>& chosen)
{
    chosen.clear();
    if (fileDialogBuiltin) return false;
    const std::string bus = SessionBusKey();
    if (bus == portalMissingOn) return false;
    request.parentWindow = mainWindow ? PortalParentWindow(mainWindow) : std::string();
    ModalFrames f;
    // The result may be ignored: if no frames can be shown f stays inactive, PortalWaitFrame then
    // draws nothing, and the chooser is still asked.
    BeginModalFrames(f);
    const PortalFileAnswer answer = AskFileChooserPortal(request, fileDialogPortalTimeoutMs, PortalWaitFrame, &f);
    EndModalFrames(f);
    switch (answer.outcome) {
    case PortalOutcome::Unavailable:
        LogLine("[Dialog] desktop file chooser not available (%s): using the built-in browser\n",
                    answer.detail.c_str());
        // Set for this outcome only. A cancelled chooser has answered, so it returns true with no
        // paths, and the built-in browser does not open after it.
        portalMissingOn = bus;
        return false;
    case PortalOutcome::Cancelled:
        return true;
    case PortalOutcome::Chosen:
        chosen = answer.paths;
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The dialogs
// ---------------------------------------------------------------------------------------------

namespace {

// Puts the dialog's parameters into the portal's terms. If neither the start folder nor the last
// one exists, currentFolder keeps its default; the further fallbacks of OpenFileBrowser are not
// used here.
PortalFileRequest ChooserRequest(FileDialogMode mode, const std::string& title, const std::vector<std::string>& exts,
                                 const std::string& initialName, const std::string& startFolder)
{
    PortalFileRequest q;
    q.save = mode == FileDialogMode::Save;
    q.directory = mode == FileDialogMode::Folder;
    q.title = title;
    q.extensions = exts;
    q.currentName = initialName;
    for (const std::string& f : {startFolder, lastFolder})
        if (IsFolder(f)) {
            q.currentFolder = f;
            break;
        }
    return q;
}

// The desktop's chooser where it answers, else the program's own browser.
std::vector<std::string> RunDialog(FileDialogMode mode, const std::string& title, const std::vector<std::string>& exts,
                                   const std::string& defaultExt, const std::string& initialName,
                                   const std::string& startFolder = std::string())
{
    std::vector<std::string> chosen;
    if (AskDesktopChooser(ChooserRequest(mode, title, exts, initialName, startFolder), chosen)) {
        // Paths from the desktop's chooser get the extension here; the built-in browser has
        // already added it in FileBrowserAccept.
        if (mode == FileDialogMode::Save)
            for (std::string& p : chosen) p = WithDefaultExtension(p, defaultExt);
        // The built-in browser records its folder in Finish, so this does the same for the
        // desktop's chooser: the chosen folder itself, or the folder of the first file.
        if (!chosen.empty()) lastFolder = mode == FileDialogMode::Folder ? chosen.front() : ParentFolder(chosen.front());
        return chosen;
    }
    FileBrowser b;
    OpenFileBrowser(b, mode, title, exts, defaultExt, initialName, startFolder);
    return RunFileBrowserModal(b);
}

// Reduces the answer to its first path. An empty string stands for a cancelled dialog and for one
// that could not be shown.
std::string RunOne(FileDialogMode mode, const std::string& title, const std::vector<std::string>& exts,
                   const std::string& defaultExt, const std::string& initialName,
                   const std::string& startFolder = std::string())
{
    const std::vector<std::string> r = RunDialog(mode, title, exts, defaultExt, initialName, startFolder);
    return r.empty() ? std::string() : r.front();
}

}  // namespace

std::string PickFolderDialog()
{
    return RunOne(FileDialogMode::Folder, "Select a folder containing audio files to scan", {}, "", "");
}

std::string PickFolderDialogFrom(const std::string& startFolder)
{
    return RunOne(FileDialogMode::Folder, "Select a folder containing audio files to scan", {}, "", "", startFolder);
}

std::string SaveExportDialog()
{
    const std::string project = fileDialogProjectPath ? fileDialogProjectPath() : std::string();
    // No extension is passed, so the suggested name has none and the name typed comes back without
    // one being added.
    return RunOne(FileDialogMode::Save, "Export", {}, "", ExportDialogInitialName(project));
}

std::string OpenFileDialog(const char* title, const char* extensions)
{
    // A null title becomes an empty one, which std::string could not be built from directly; null
    // extensions offer every file.
    return RunOne(FileDialogMode::Open, title ? title : "", ParseExtensionList(extensions), "", "");
}

std::string SaveFileDialog(const char* title, const char* extension)
{
    // One extension, not a list: it is trimmed but not split at commas, and serves both as the
    // filter and as the ending added to a name without it. Null or blank means no filter and
    // nothing added.
    const std::string ext = extension ? TrimWhitespace(extension) : std::string();
    return RunOne(FileDialogMode::Save, title ? title : "", ext.empty() ? std::vector<std::string>() : std::vector<std::string>{ext},
                  ext, "");
}
