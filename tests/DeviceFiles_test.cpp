// The files a device tree takes (Android.bp, healthservices.rc, healthservices.xml) against the
// code: the same binary, interface package, version, instance and data directory, and only tests
// in the device build that can run without the host stand-ins.
#include <aidl/vendor/tolvar_vesperine/healthservices/IHealthServices.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CalibrationManager.h"
#include "HealthServices.h"
#include "clients/hmo/HmoClient.h"

namespace {

namespace fs = std::filesystem;
namespace hal = ::aidl::vendor::tolvar_vesperine::healthservices;
namespace impl = ::vendor::tolvar_vesperine::healthservices::implementation;
using ::testing::HasSubstr;

fs::path SourceRoot() { return fs::path(__FILE__).parent_path().parent_path(); }

std::string ReadSource(const std::string& relative) {
    std::ifstream in(SourceRoot() / relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The interface package and the service's name within it, from the code.
std::string Package() {
    const std::string descriptor = hal::IHealthServices::descriptor;
    return descriptor.substr(0, descriptor.rfind('.'));
}

// One module of a Blueprint file: its type and its text between the braces.
struct Module {
    std::string type;
    std::string name;
    std::string body;
};

// Splits a Blueprint file into its top-level modules (a line "type {" up to the line "}").
std::vector<Module> Modules(const std::string& blueprint) {
    std::vector<Module> modules;
    static const std::regex kStart(R"re(^(\w+) \{$)re");
    static const std::regex kName(R"re(^    name: "([^"]+)",$)re");
    std::istringstream lines(blueprint);
    std::string line;
    Module* open = nullptr;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (open == nullptr && std::regex_match(line, match, kStart)) {
            modules.push_back({match[1], "", ""});
            open = &modules.back();
        } else if (open != nullptr && line == "}") {
            open = nullptr;
        } else if (open != nullptr) {
            if (std::regex_match(line, match, kName)) open->name = match[1];
            open->body += line + "\n";
        }
    }
    return modules;
}

const Module* FindModule(const std::vector<Module>& modules, const std::string& type,
                         const std::string& name) {
    for (const Module& module : modules) {
        if (module.type == type && module.name == name) return &module;
    }
    return nullptr;
}

// Every quoted string of a list property ("srcs: [...]") of a module body.
std::vector<std::string> ListProperty(const std::string& body, const std::string& property) {
    std::vector<std::string> values;
    const std::regex list("\\b" + property + R"re(: \[([^\]]*)\])re");
    std::smatch match;
    if (!std::regex_search(body, match, list)) return values;
    const std::string items = match[1];
    static const std::regex kQuoted(R"re("([^"]*)")re");
    for (auto it = std::sregex_iterator(items.begin(), items.end(), kQuoted);
         it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1]);
    }
    return values;
}

std::string DataDirectory() {
    return fs::path(impl::CalibrationManager::kCalibrationFilePath).parent_path().string();
}

TEST(DeviceFilesTest, BuildFileDeclaresTheInterfaceAtTheServedVersion) {
    const auto modules = Modules(ReadSource("Android.bp"));
    const Module* interface = FindModule(modules, "aidl_interface", Package());
    ASSERT_NE(interface, nullptr) << "no aidl_interface " << Package();
    const std::string version = std::to_string(hal::IHealthServices::version);
    EXPECT_THAT(interface->body, HasSubstr("stability: \"vintf\""));
    EXPECT_THAT(interface->body, HasSubstr("frozen: true"));
    // The last frozen version is the one the code serves.
    std::smatch match;
    std::string last_version;
    const std::regex version_line(R"re(version: "(\d+)")re");
    for (auto it =
                 std::sregex_iterator(interface->body.begin(), interface->body.end(), version_line);
         it != std::sregex_iterator(); ++it) {
        last_version = (*it)[1];
    }
    EXPECT_EQ(last_version, version);
    // The sources are the definition the consistency test reads.
    const auto srcs = ListProperty(interface->body, "srcs");
    ASSERT_EQ(srcs.size(), 1u);
    const std::string package_path = std::regex_replace(Package(), std::regex("\\."), "/");
    EXPECT_EQ(srcs[0], "aidl/" + package_path + "/*.aidl");
    EXPECT_TRUE(fs::is_directory(SourceRoot() / "aidl" / package_path));
    // The daemon links the NDK backend of exactly that version.
    const std::string ndk_library = Package() + "-V" + version + "-ndk";
    const Module* defaults = FindModule(modules, "cc_defaults", "healthservices_defaults");
    ASSERT_NE(defaults, nullptr);
    EXPECT_THAT(ListProperty(defaults->body, "shared_libs"), ::testing::Contains(ndk_library));
}

TEST(DeviceFilesTest, BinaryInitServiceAndManifestNameTheSameThings) {
    const auto modules = Modules(ReadSource("Android.bp"));
    // The binary is the one the host build makes from service.cpp.
    std::smatch match;
    const std::string cmake = ReadSource("CMakeLists.txt");
    ASSERT_TRUE(std::regex_search(cmake, match,
                                  std::regex(R"re(add_executable\((\S+) service\.cpp\))re")));
    const std::string binary = match[1];
    const Module* daemon = FindModule(modules, "cc_binary", binary);
    ASSERT_NE(daemon, nullptr) << "no cc_binary " << binary;
    EXPECT_THAT(daemon->body, HasSubstr("vendor: true"));
    EXPECT_THAT(daemon->body, HasSubstr("relative_install_path: \"hw\""));
    EXPECT_EQ(ListProperty(daemon->body, "srcs"), std::vector<std::string>{"service.cpp"});
    const auto init_rc = ListProperty(daemon->body, "init_rc");
    const auto fragments = ListProperty(daemon->body, "vintf_fragments");
    ASSERT_EQ(init_rc, std::vector<std::string>{"healthservices.rc"});
    ASSERT_EQ(fragments, std::vector<std::string>{"healthservices.xml"});

    // The init file starts that binary with the HALs, after making the data directory.
    const std::string rc = ReadSource(init_rc[0]);
    EXPECT_THAT(rc, HasSubstr("\nservice vendor.healthservices /vendor/bin/hw/" + binary + "\n"));
    EXPECT_THAT(rc, HasSubstr("\n    class hal\n"));
    const size_t mkdir = rc.find("mkdir " + DataDirectory() + " 0700 ");
    ASSERT_NE(mkdir, std::string::npos) << "no mkdir " << DataDirectory() << " 0700";
    const size_t action = rc.rfind("\non ", mkdir);
    ASSERT_NE(action, std::string::npos);
    EXPECT_EQ(rc.substr(action + 1, rc.find('\n', action + 1) - action - 1), "on post-fs-data")
            << "the directory must exist before class hal starts";
    EXPECT_EQ(std::string(impl::HmoClient::kFileDirectory), DataDirectory() + "/");

    // The manifest fragment declares the instance the service registers, at the served version.
    const std::string xml = ReadSource(fragments[0]);
    const std::string instance = impl::kHealthServicesInstance;
    ASSERT_EQ(instance.rfind(Package() + ".", 0), 0u);
    const std::string fqname = instance.substr(Package().size() + 1);
    EXPECT_THAT(xml, HasSubstr("<hal format=\"aidl\">"));
    EXPECT_THAT(xml, HasSubstr("<name>" + Package() + "</name>"));
    EXPECT_THAT(xml, HasSubstr("<version>" + std::to_string(hal::IHealthServices::version) +
                               "</version>"));
    EXPECT_THAT(xml, HasSubstr("<fqname>" + fqname + "</fqname>"));
}

// A test in the device build must not need what only the host build has: the stand-ins' test
// hooks, the simulator, the stand-in host protocol schema, a device type set through the
// environment, or a temporary device root for its files.
TEST(DeviceFilesTest, DeviceBuildTestsNeedNoHostStandIn) {
    static const std::vector<std::string> kHostOnly = {
            "binder_test/",
            "stats_test/",
            "sim/",
            "SimulatorProcess.h",
            "TempHostRoot.h",
            "host_messages_generated.h",
            "chre_host/",
            "HEALTHSERVICES_DEVICE_TYPE",
            "HEALTHSERVICES_HOST_ROOT",
    };
    const auto modules = Modules(ReadSource("Android.bp"));
    int tests = 0;
    for (const Module& module : modules) {
        if (module.type != "cc_test") continue;
        ++tests;
        for (const std::string& src : ListProperty(module.body, "srcs")) {
            SCOPED_TRACE(module.name + ": " + src);
            ASSERT_TRUE(fs::exists(SourceRoot() / src));
            const std::string text = ReadSource(src);
            for (const std::string& host_only : kHostOnly) {
                EXPECT_THAT(text, ::testing::Not(HasSubstr(host_only)));
            }
        }
    }
    EXPECT_GT(tests, 0);
}

}  // namespace
