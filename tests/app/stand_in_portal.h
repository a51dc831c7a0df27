/*
 * Start launches a bus daemon, points the process's session bus address at it, opens two
 * connections and runs a thread that serves the first. Portal calls arrive in OnCall on that
 * thread, which records the request, replies with a request handle and sends the result as a
 * signal through Respond. The mutex covers only the recorded calls: mode and the URI lists are
 * read on the service thread without it, so set them before the dialog call is made. The
 * destructor joins the thread before closing what it uses.
 */
#pragma once

// A stand-in desktop portal for the file dialogs' tests: a private session bus (dbus-daemon in the
// test's own folder, made the process's session bus), and on it a service that owns the portal's
// name and answers the FileChooser's OpenFile and SaveFile as the test scripts it: with chosen
// URIs, a cancel, or no answer at all. It records what each call asked for.
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zktest {

// An option missing from the request leaves its field at the default, so an absent "directory" and
// a false one look the same.
struct PortalCall {
    std::string method;        // "OpenFile" or "SaveFile"
    std::string parentWindow;
    std::string title;
    bool directory = false;
    std::string currentFolder;
    std::string currentName;
    std::vector<std::string> patterns;  // every glob of every filter
};

class StandInPortal {
public:
    enum class Mode { Answer, Cancel, NoAnswer };
    Mode mode = Mode::Answer;
    std::vector<std::string> uris;  // what Answer returns
    // Before its own answer, a second connection sends a Response with these URIs to the
    // request's path: a stranger the chooser must not believe.
    std::vector<std::string> forgedUris;

    // Starts the bus and the service; false (with why) when dbus-daemon is not installed.
    bool Start(const std::filesystem::path& folder, std::string& why)
    {
        // Checked before the fork, since a failed exec in the child would show up here only as a
        // timeout.
        if (system("command -v dbus-daemon >/dev/null 2>&1") != 0) {
            why = "dbus-daemon is not installed";
            return false;
        }
        std::filesystem::create_directories(folder);
        socket_ = (folder / "bus").string();
        const std::string address = "unix:path=" + socket_;
        daemon_ = fork();
        if (daemon_ == 0) {
            // --nofork keeps the daemon in the pid that fork returned, which the destructor
            // signals and reaps.
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   ("--address=" + address).c_str(), static_cast<char*>(nullptr));
            // _exit, not exit: the child must not run the test process's exit handlers or flush
            // its copied stdio buffers.
            _exit(127);
        }
        // Waits up to 200 x 10 ms = 2 s for the daemon to create its socket.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket_); i++) usleep(10000);
        if (!std::filesystem::exists(socket_)) {
            why = "dbus-daemon did not start";
            return false;
        }
        // The old value is copied before setenv, which may invalidate getenv's pointer. The new
        // one must be in place before sd_bus_open_user, which reads it.
        const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
        oldAddress_ = old ? old : "";
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        // Two connections have two unique names, so a signal from stranger_ carries a different
        // sender than the portal's. The name and object are registered before the thread starts,
        // so they exist once Start returns true.
        if (sd_bus_open_user(&bus_) < 0 || sd_bus_open_user(&stranger_) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) < 0 ||
            sd_bus_add_object(bus_, &slot_, "/org/freedesktop/portal/desktop", OnCall, this) < 0) {
            why = "the stand-in portal could not join its bus";
            return false;
        }
        // Drains all pending messages, then sleeps at most 20000 us, so stop_ is noticed within
        // about 20 ms when idle. An sd_bus connection is not thread-safe: from here until the
        // join, only this thread may use either one.
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 20000);
            }
        });
        return true;
    }

    ~StandInPortal()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_slot_unref(slot_);
        if (bus_) sd_bus_flush_close_unref(bus_);
        if (stranger_) sd_bus_flush_close_unref(stranger_);
        // The guard matters: kill with pid -1 would signal every process the user may signal.
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        if (!oldAddress_.empty())
            setenv("DBUS_SESSION_BUS_ADDRESS", oldAddress_.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Returns a copy, so the caller can inspect it while the service thread records more.
    std::vector<PortalCall> Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static int OnCall(sd_bus_message* m, void* user, sd_bus_error*)
    {
        auto* self = static_cast<StandInPortal*>(user);
        // Returning 0 leaves the message to sd-bus's other handling; 1 marks it as handled.
        if (!sd_bus_message_is_method_call(m, "org.freedesktop.portal.FileChooser", nullptr)) return 0;
        PortalCall call;
        call.method = sd_bus_message_get_member(m);
        std::string token;
        const char* parent = nullptr;
        const char* title = nullptr;
        sd_bus_message_read(m, "ss", &parent, &title);
        call.parentWindow = parent ? parent : "";
        call.title = title ? title : "";
        sd_bus_message_enter_container(m, 'a', "{sv}");
        // Each branch must consume the whole value, or leaving the dict entry fails and the loop
        // loses its place.
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const std::string k = key ? key : "";
            if (k == "handle_token" || k == "current_name") {
                const char* v = nullptr;
                sd_bus_message_read(m, "v", "s", &v);
                (k == "handle_token" ? token : call.currentName) = v ? v : "";
            } else if (k == "directory") {
                // sd-bus writes a D-Bus boolean through an int pointer, so a bool here would be
                // overrun.
                int v = 0;
                sd_bus_message_read(m, "v", "b", &v);
                call.directory = v != 0;
            } else if (k == "current_folder") {
                const void* data = nullptr;
                size_t size = 0;
                sd_bus_message_enter_container(m, 'v', "ay");
                sd_bus_message_read_array(m, 'y', &data, &size);
                sd_bus_message_exit_container(m);
                // The folder arrives as bytes with a trailing NUL, which is dropped: "/tmp" comes
                // as 5 bytes and 4 are kept.
                if (size > 0) call.currentFolder.assign(static_cast<const char*>(data), size - 1);
            } else if (k == "filters") {
                sd_bus_message_enter_container(m, 'v', "a(sa(us))");
                sd_bus_message_enter_container(m, 'a', "(sa(us))");
                while (sd_bus_message_enter_container(m, 'r', "sa(us)") > 0) {
                    const char* name = nullptr;
                    // The filter's name is read only to advance to its globs.
                    sd_bus_message_read(m, "s", &name);
                    sd_bus_message_enter_container(m, 'a', "(us)");
                    uint32_t kind = 0;
                    const char* pattern = nullptr;
                    while (sd_bus_message_read(m, "(us)", &kind, &pattern) > 0) call.patterns.push_back(pattern);
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        {
            // Recorded before any reply, so a call shows in Calls even under NoAnswer.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->calls_.push_back(call);
        }
        if (self->mode == Mode::NoAnswer) return 1;  // taken, never answered

        std::string sender = sd_bus_message_get_sender(m);
        // Builds the path the caller can work out in advance: sender ":1.42" with token "t1" ends
        // in "1_42/t1".
        sender.erase(0, 1);
        for (char& c : sender)
            if (c == '.') c = '_';
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        sd_bus_reply_method_return(m, "o", handle.c_str());
        // The forged signal is flushed before the real one is sent, on the same path and with
        // success code 0.
        if (!self->forgedUris.empty()) Respond(self->stranger_, handle, 0, self->forgedUris);
        Respond(self->bus_, handle, self->mode == Mode::Cancel ? 1 : 0,
                self->mode == Mode::Cancel ? std::vector<std::string>() : self->uris);
        return 1;
    }

    static void Respond(sd_bus* bus, const std::string& handle, uint32_t code, const std::vector<std::string>& uris)
    {
        sd_bus_message* s = nullptr;
        sd_bus_message_new_signal(bus, &s, handle.c_str(), "org.freedesktop.portal.Request", "Response");
        sd_bus_message_append(s, "u", code);
        sd_bus_message_open_container(s, 'a', "{sv}");
        sd_bus_message_open_container(s, 'e', "sv");
        sd_bus_message_append(s, "s", "uris");
        sd_bus_message_open_container(s, 'v', "as");
        sd_bus_message_open_container(s, 'a', "s");
        for (const std::string& u : uris) sd_bus_message_append(s, "s", u.c_str());
        // Closes, innermost first, the string array, the variant, the dict entry and the outer
        // array.
        for (int i = 0; i < 4; i++) sd_bus_message_close_container(s);
        sd_bus_send(bus, s, nullptr);
        // Nothing else pumps stranger_, so the signal is pushed out here.
        sd_bus_flush(bus);
        sd_bus_message_unref(s);
    }

    std::string socket_;
    std::string oldAddress_;
    pid_t daemon_ = -1;
    sd_bus* bus_ = nullptr;
    sd_bus* stranger_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<PortalCall> calls_;
};

}  // namespace zktest
