// The unfinished file and the signal handlers that delete it (see
// unfinished_file.h). Only async-signal-safe calls in the handler: unlink,
// sigaction, raise, and the previous handler, which keeps to them too.
#include "platform/host/unfinished_file.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace platform::host {
namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int signal_count = sizeof ending_signals / sizeof ending_signals[0];

char slots[2][PATH_MAX];
volatile sig_atomic_t active_slot = -1;  // the slot that holds the file; -1 none
struct sigaction previous[signal_count];
bool handlers_in = false;

void on_ending_signal(int sig) {
    const int saved_errno = errno;
    const int slot = active_slot;
    if (slot >= 0) {
        (void)::unlink(slots[slot]);  // nothing else can be done from here
        active_slot = -1;
    }
    for (int i = 0; i < signal_count; ++i) {
        if (ending_signals[i] != sig) continue;
        const struct sigaction& before = previous[i];
        if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler != SIG_DFL &&
            before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        } else {
            // The default action: it ends the process once this handler
            // returns and the signal is no longer blocked.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            sigaction(sig, &dfl, nullptr);
            raise(sig);
        }
    }
    errno = saved_errno;
}

void install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < signal_count; ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if ((previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_IGN) continue;
        (void)sigaction(ending_signals[i], &sa, nullptr);  // cannot fail for these signals
    }
    handlers_in = true;
}

}  // namespace

void set_unfinished_host_file(const std::string& host_path) {
    if (host_path.empty() || host_path.size() >= PATH_MAX) {
        active_slot = -1;
        return;
    }
    if (!handlers_in) install_handlers();
    const int slot = active_slot == 0 ? 1 : 0;
    memcpy(slots[slot], host_path.c_str(), host_path.size() + 1);
    active_slot = slot;
}

}  // namespace platform::host
