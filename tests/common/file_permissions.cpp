// File permissions that bind the tests also when they run as root (as CI
// does): root passes every permission check through two capabilities,
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH.  enforce_file_permissions takes
// them out of the effective set of the test process (they stay permitted,
// so end_file_permissions can raise them again); a program started
// meanwhile drops them from its bounding set before it is executed, so it
// runs as root without them.  Also the check that a device path really is
// a device.
#include "test_util.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const int override_capabilities[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

struct capability_sets {
    __user_cap_data_struct data[2];
};

bool read_capabilities(capability_sets* sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, sets->data) == 0;
}

bool write_capabilities(capability_sets* sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, sets->data) == 0;
}

bool is_effective(const capability_sets& sets, int capability) {
    return (sets.data[capability / 32].effective >> (capability % 32) & 1u) != 0;
}

// Sets or clears the override capabilities in the effective set (raising
// only those still permitted).
bool set_override(bool on) {
    capability_sets sets;
    if (!read_capabilities(&sets)) return false;
    for (int capability : override_capabilities) {
        __u32 bit = 1u << (capability % 32);
        __user_cap_data_struct& word = sets.data[capability / 32];
        word.effective = on ? word.effective | (word.permitted & bit) : word.effective & ~bit;
    }
    return write_capabilities(&sets);
}

} // namespace

bool enforce_file_permissions() {
    if (geteuid() != 0) return true;
    capability_sets sets;
    // Without CAP_SETPCAP a started program could not shed the capabilities.
    if (!read_capabilities(&sets) || !is_effective(sets, CAP_SETPCAP)) return false;
    return set_override(false);
}

void end_file_permissions() {
    if (geteuid() == 0) set_override(true);
}

void carry_file_permissions_into_child() {
    capability_sets sets;
    if (geteuid() != 0 || !read_capabilities(&sets) || is_effective(sets, CAP_DAC_OVERRIDE)) return;
    for (int capability : override_capabilities)
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
}

bool is_character_device(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}
