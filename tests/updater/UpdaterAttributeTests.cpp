// The extended attributes and ACLs of the up-to-date bundle: the copy at the install place keeps
// them, and where its file system refuses them (a FUSE file system mounted without them answers
// EOPNOTSUPP, which the test variant of the updater gives every attribute set on the copy) the
// update goes on without them and says in one warning line what was not kept.

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "UpdaterTestSupport.h"

using namespace updatertest;

namespace
{

class UpdaterAttributes : public TempFolder
{
};

// An access ACL giving user 4321 read access, in the kernel's form of the attribute.
std::vector<char> AccessACL()
{
	struct Entry
	{
		uint16_t fTag;
		uint16_t fPermissions;
		uint32_t fId;
	};
	const uint32_t version = 2;
	const Entry entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, 4321}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
	                         {0x20, 4, 0xFFFFFFFF}};
	std::vector<char> bytes(sizeof(version) + sizeof(entries));
	std::memcpy(bytes.data(), &version, sizeof(version));
	std::memcpy(bytes.data() + sizeof(version), entries, sizeof(entries));
	return bytes;
}

bool HasAttribute(const std::string& inPath, const char* inName)
{
	return ::lgetxattr(inPath.c_str(), inName, nullptr, 0) >= 0;
}

TEST_F(UpdaterAttributes, ACopyWhoseFileSystemRefusesThemSaysWhatItDidNotKeep)
{
	struct Case
	{
		bool refused;
	};
	for (const Case c : {Case{true}, Case{false}})
	{
		const std::string place = fRoot + (c.refused ? "/refused" : "/kept");
		const std::string old = place + "/My App.app";
		const std::string upToDate = place + "/new/My App.app";
		const std::string proof = place + "/proof.txt";
		MakeApp(old, "1.0", proof);
		MakeApp(upToDate, "2.0", proof);
		const std::string data = "/Contents/Resources/data.txt";
		const std::string plist = "/Contents/Info.plist";
		if (::lsetxattr((upToDate + data).c_str(), "user.origin", "download", 8, 0) != 0)
			GTEST_SKIP() << "this file system keeps no user extended attributes";
		ASSERT_EQ(::lsetxattr((upToDate + plist).c_str(), "user.tag", "blue", 4, 0), 0);
		const std::vector<char> acl = AccessACL();
		const bool withACL = ::lsetxattr((upToDate + plist).c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

		std::vector<std::string> environment = {"XDG_DATA_HOME=" + place + "/xdg", "PLIM_NO_DIALOGS=1",
		                                        "PLIM_UPDATER_FAULT_RECORD=" + place + "/record"};
		if (c.refused)
			environment.push_back("PLIM_UPDATER_FAULTS=xattr:1:0:" + std::to_string(EOPNOTSUPP) + ":.updating");
		const RunResult result = RunProgram(FaultUpdaterExecutable(),
		                                    {"--log-dir=" + place + "/logs", "--restart-headless", old, upToDate},
		                                    environment, place);
		EXPECT_EQ(result.fExitCode, 0) << result.fStderr;
		EXPECT_EQ(ReadFile(old + data), "resource of 2.0\n");
		std::string log;
		for (const std::string& name : ListFolder(place + "/logs"))
			log += ReadFile(place + "/logs/" + name);
		EXPECT_NE(log.find("Update successful"), std::string::npos) << log;

		std::vector<std::string> warnings;
		for (size_t at = log.find(" WARN - "); at != std::string::npos; at = log.find(" WARN - ", at + 1))
			warnings.push_back(log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1));
		if (!c.refused)
		{
			// Kept: nothing to say.
			EXPECT_TRUE(warnings.empty()) << log;
			EXPECT_TRUE(HasAttribute(old + data, "user.origin"));
			EXPECT_TRUE(HasAttribute(old + plist, "user.tag"));
			EXPECT_EQ(HasAttribute(old + plist, "system.posix_acl_access"), withACL);
			continue;
		}
		ASSERT_NE(ReadFile(place + "/record").find("xattr " + std::to_string(EOPNOTSUPP) + " "), std::string::npos)
			<< "no attribute set was refused";
		EXPECT_FALSE(HasAttribute(old + data, "user.origin"));
		EXPECT_FALSE(HasAttribute(old + plist, "user.tag"));
		ASSERT_EQ(warnings.size(), 1u) << log;
		const std::string& line = warnings.front();
		EXPECT_NE(line.find("did not keep the extended attributes and ACLs that its file system refused"),
		          std::string::npos)
			<< line;
		EXPECT_NE(line.find("user.origin"), std::string::npos) << line;
		EXPECT_NE(line.find("user.tag"), std::string::npos) << line;
		EXPECT_EQ(line.find("the access ACL") != std::string::npos, withACL) << line;
		EXPECT_NE(line.find("on 2 item(s)"), std::string::npos) << line;
		// The installed application and the first item as they are named once it is installed: the
		// hidden copy's name no longer exists.
		EXPECT_NE(line.find("The up-to-date application installed at " + old + "/ did not keep"), std::string::npos)
			<< line;
		EXPECT_TRUE(line.find("the first " + old + data) != std::string::npos ||
		            line.find("the first " + old + plist) != std::string::npos)
			<< line;
		EXPECT_EQ(line.find(".updating"), std::string::npos) << line;
		EXPECT_NE(line.find(std::strerror(EOPNOTSUPP)), std::string::npos) << line;
	}
}

} // namespace
