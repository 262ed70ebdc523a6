/*
 * Builds a throwaway OpenVPN server for VPN tests. MakeNodeCredentials writes a CA, a server
 * certificate signed by it and a shell password check into the folder, and OpenVpnServerArgs turns
 * those files into an `ip netns exec` command line. OpenVpnNode runs them in that order, starts
 * the server in the node namespace of a NetnsPair, waits for its log to report readiness, then
 * writes the phonebook. The first failing step leaves its reason in failure_ and ends the
 * constructor. Paths are built by plain concatenation, so the folder must end in '/'.
 */
#include "tests/support/openvpn_node.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>

namespace vx::test {

namespace {

// Single quotes make the shell take the text literally; each embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string MakeNodeCredentials(const std::string& d, const std::string& user,
                                const std::string& password) {
    WriteTextFile(d + "ext.cnf",
                  "[server]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,"
                  "digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    // Both keys are unencrypted P-256 keys (-nodes), so the server reads its key without a
    // passphrase prompt.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Three steps: a self-signed CA valid two days, a server key with its request, then that
    // request signed by the CA with the serverAuth extensions from ext.cnf; the || chain stops at
    // the first nonzero exit.
    if (Shell("cd " + d + " && openssl req -x509" + ec +
              "-keyout ca.key -out ca.crt -days 2 -subj /CN=vx-test-ca -addext "
              "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
              "2>/dev/null") != 0 ||
        Shell("cd " + d + " && openssl req" + ec +
              "-keyout server.key -out server.csr -subj /CN=vx-test-node 2>/dev/null") != 0 ||
        Shell("cd " + d +
              " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
              "-out server.crt -days 2 -extfile ext.cnf -extensions server 2>/dev/null") != 0)
        return "openssl could not make the test certificates";
    // The server hands the check a file: user name on line 1, password on line 2.
    WriteTextFile(d + "verify.sh", "#!/bin/sh\n[ \"$(sed -n 1p \"$1\")\" = " + ShellQuoted(user) +
                                       " ] && [ \"$(sed -n 2p \"$1\")\" = " +
                                       ShellQuoted(password) + " ] && exit 0\nexit 1\n");
    // The server runs verify.sh directly, so it must be executable.
    chmod((d + "verify.sh").c_str(), 0755);
    return {};
}

std::vector<std::string> OpenVpnServerArgs(const std::string& nodeNamespace, const std::string& d,
                                           const std::string& proto, const std::string& device,
                                           const std::string& subnet, const std::string& log) {
    // The client is checked only by user name and password (no client certificate); script level 2
    // lets the server run verify.sh, and --tmp-dir puts the via-file credential files in the
    // folder.
    return {"ip",
            "netns",
            "exec",
            nodeNamespace,
            "openvpn",
            "--server",
            subnet,
            "255.255.255.0",
            "--topology",
            "subnet",
            "--dev",
            device,
            "--dev-type",
            "tun",
            "--proto",
            proto,
            "--port",
            "1194",
            "--ca",
            d + "ca.crt",
            "--cert",
            d + "server.crt",
            "--key",
            d + "server.key",
            "--dh",
            "none",
            "--verify-client-cert",
            "none",
            "--username-as-common-name",
            "--auth-user-pass-verify",
            d + "verify.sh",
            "via-file",
            "--script-security",
            "2",
            "--tmp-dir",
            d,
            "--keepalive",
            "10",
            "60",
            "--verb",
            "3",
            "--log",
            d + log};
}

OpenVpnNode::OpenVpnNode(std::string folder, const std::string& user, const std::string& password)
    : folder_(std::move(folder)) {
    const std::string& d = folder_;
    failure_ = MakeNodeCredentials(d, user, password);
    if (!failure_.empty())
        return;

    // The namespaces are made only after the credentials succeed.
    pair_ = std::make_unique<NetnsPair>();
    if (!pair_->ok()) {
        failure_ = "could not make the namespaces";
        return;
    }
    server_ =
        ChildProcess(OpenVpnServerArgs(pair_->node(), d, "udp", "vxs0", "10.8.0.0", "server.log"));
    // Polls the server's log until the readiness line appears or WaitUntil gives up.
    if (!WaitUntil([&] {
            return ServerLog().find("Initialization Sequence Completed") != std::string::npos;
        })) {
        failure_ = "the OpenVPN server did not start: " + ServerLog();
        return;
    }
    // Written only once the server runs; CaFile names ca.crt relative to the phonebook, the file
    // made beside it.
    WriteTextFile(d + "VEXALON.CFG",
                  "[VPN]\nDeviceType=vpn\nVpnStrategy=1\nPort=1194\nCaFile=ca.crt\n"
                  "ServerName=vx-test-node\nServerPollTimeout=3\nDialTimeout=30\n");
}

OpenVpnNode::~OpenVpnNode() {
    // The server is stopped (up to five seconds) before pair_ is released, since it runs inside
    // the pair's node namespace.
    if (server_.pid() > 0) {
        server_.Kill(SIGTERM);
        server_.Wait(std::chrono::seconds(5));
    }
    pair_.reset();
}

std::string OpenVpnNode::ServerLog() const {
    // A log that does not exist yet, as before the server starts, reads as empty instead of being
    // opened.
    struct stat info {};
    if (stat((folder_ + "server.log").c_str(), &info) != 0)
        return {};
    return ReadTextFile(folder_ + "server.log");
}

}  // namespace vx::test
