#include "netctl/vpn_dialer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/core/ascii.h"
#include "platform/core/paths.h"
#include "platform/settings/profile.h"
#include "platform/settings/registry.h"

namespace vx {

namespace {

std::atomic<bool> g_hangingUp{false};
std::atomic<bool> g_ipSecChanged{false};

std::mutex& FolderLock() {
    static std::mutex lock;
    return lock;
}
std::string& TestFolder() {
    static std::string folder;
    return folder;
}

std::string ProgramFolderForFiles() {
    std::lock_guard guard(FolderLock());
    return TestFolder().empty() ? paths::ProgramFolder() : TestFolder();
}

// Largest number of connections the list is read with; more make the read fail.
constexpr size_t kMaxListedConnections = 10;
// Longest entry name a list entry holds.
constexpr size_t kMaxEntryName = 256;

struct StateText {
    int64_t state;
    const char* text;
};

constexpr StateText kStateTexts[] = {
    {0, "打开端口"},
    {1, "端口已经打开"},
    {2, "正在连接设备"},
    {3, "设备已经连接"},
    {4, "所有设备已经连接"},
    {5, "开始身份校验"},
    {6, ""},
    {7, "重新身份校验"},
    {8, "身份校验回调请求"},
    {9, "修改密码请求"},
    {10, ""},
    {11, "评估连接速度"},
    {12, "Authentication Acknowledged"},
    {13, "开始重新校验身份"},
    {14, "身份校验通过"},
    {15, "准备回调"},
    {16, "等待调制解调器置位"},
    {17, "等待回调"},
    {18, ""},
    {22, "连接建立"},
    {23, "连接断开"},
    {0x1000, "Interactive"},
    {0x1001, "重新身份验证"},
    {0x1002, "回调被调用者设置"},
    {0x1003, "输入口令"},
    {0x2000, "连接成功建立"},
    {0x2001, "连接成功断开"},
};

}  // namespace

void SetProgramFolderForTesting(const std::string& folder) {
    std::lock_guard guard(FolderLock());
    TestFolder() = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string SettingsFilePath() {
    return ProgramFolderForFiles() + kSettingsFileName;
}
std::string PhonebookFilePath() {
    return ProgramFolderForFiles() + kPhonebookFileName;
}

uint32_t GetActiveConnection() {
    const std::string text =
        profile::ReadString(SettingsFilePath(), "Connection", "ActiveConn", "0");
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str())
        return 0;
    return static_cast<uint32_t>(value);
}

void SetActiveConnection(uint32_t handle) {
    profile::WriteString(SettingsFilePath(), "Connection", "ActiveConn", std::to_string(handle));
}

uint32_t FindVpnConnection() {
    if (g_hangingUp)
        return 0;
    const auto connections = ras::EnumConnections();
    if (connections.size() > kMaxListedConnections)
        return 0;
    for (const auto& connection : connections) {
        const std::string_view name =
            std::string_view(connection.entryName).substr(0, kMaxEntryName);
        if (ascii::EqualIgnoringCase(name.substr(0, name.find('\0')), kVpnEntryName)) {
            SetActiveConnection(connection.handle);
            return connection.handle;
        }
    }
    return 0;
}

bool IsVpnProjected() {
    const uint32_t handle = FindVpnConnection();
    if (handle == 0)
        return false;
    ras::IpProjection projection;
    return ras::GetIpProjection(handle, projection) == 0;
}

ErrorCode DialVpn(const std::string& nodeAddress, const std::string& user,
                  const std::string& password, ras::DialNotifier notifier, uint32_t& handle) {
    ras::DialParams params;
    params.entryName = kVpnEntryName;
    params.phoneNumber = nodeAddress;
    params.callbackNumber = "*";
    params.userName = user;
    params.password = password;
    params.domain = "*";
    return ras::Dial(PhonebookFilePath(), params, std::move(notifier), handle);
}

bool WaitForConnectionGone(uint32_t handle) {
    for (int i = 0; i < 60; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ras::ConnStatus status;
        if (ras::GetConnectStatus(handle, status) == ras::kErrorInvalidHandle)
            return true;
    }
    return false;
}

std::string RasErrorText(ErrorCode code) {
    std::string text = ras::ErrorString(code);
    if (text.size() > 255)
        text.resize(255);
    return std::to_string(code) + ": " + text;
}

std::string RasStateText(int64_t state) {
    for (const auto& entry : kStateTexts)
        if (entry.state == state)
            return entry.text;
    return "连接状态: #" + std::to_string(state);
}

void EnsureProhibitIPSec() {
    if (!registry::KeyExists(kRasManParametersKey))
        return;
    bool changed = g_ipSecChanged;
    const auto number = registry::GetNumber(kRasManParametersKey, kProhibitIPSecValue);
    if (!number || *number != 1)
        changed = true;
    if (!number && registry::GetString(kRasManParametersKey, kProhibitIPSecValue)) {
        // A value of the wrong type cannot be overwritten in place.
        registry::DeleteValue(kRasManParametersKey, kProhibitIPSecValue);
        changed = true;
    }
    g_ipSecChanged = changed;
    if (changed)
        registry::SetNumber(kRasManParametersKey, kProhibitIPSecValue, 1);
}

bool HangingUp() {
    return g_hangingUp;
}
void SetHangingUp(bool value) {
    g_hangingUp = value;
}
bool IPSecChanged() {
    return g_ipSecChanged;
}

}  // namespace vx
