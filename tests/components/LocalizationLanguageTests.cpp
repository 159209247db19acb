// Which localisation of a component folder fits a language: real folder trees holding
// "<language>.lproj" folders, and a copy of this program laid out as a bundle for the language
// the user prefers among the main bundle's localisations.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BundleInfo.h"
#include "ComponentTestSupport.h"
#include "VComponentManager.h"
#include "VFolder.h"

extern char** environ;

namespace fs = std::filesystem;

namespace plim::test
{
namespace
{

constexpr DialectCode kFrench = 1036;
constexpr DialectCode kGerman = 1031;
constexpr DialectCode kItalian = 1040;
constexpr DialectCode kEnglish = 1033;
constexpr DialectCode kBrazilian = 1046;
// The answer expected when no localisation is found or the folder taken has no known language.
constexpr DialectCode kNone = 0xFFFFFFFE;

DialectCode LanguageOf(const fs::path& inFolder, bool inIsBundle, DialectCode inDialect)
{
	VRefPtr<VFolder> folder(new VFolder(PosixFolderPath(inFolder)), true);
	return VComponentManager::GetLocalizationLanguage(folder.Get(), inIsBundle, inDialect);
}

TEST_F(ComponentFolder, LocalizationLanguageOfRealFolders)
{
	struct Case
	{
		const char* name;
		std::vector<const char*> folders;	// inside Contents/Resources for a bundle
		bool bundle;
		DialectCode asked;
		DialectCode expected;
	};
	const Case cases[] = {
		{"exact French", {"fr.lproj", "en.lproj"}, true, kFrench, kFrench},
		{"no German folder: English", {"fr.lproj", "en.lproj"}, true, kGerman, kEnglish},
		{"English by its name", {"English.lproj", "de.lproj"}, true, kItalian, kEnglish},
		{"French by its name, any case", {"FRENCH.LPROJ"}, false, kFrench, kFrench},
		{"tag with a region", {"pt-BR.lproj", "fr.lproj"}, false, kBrazilian, kBrazilian},
		{"no English: the last folder", {"de.lproj"}, true, kFrench, kGerman},
		{"no English: unknown last folder", {"xx.lproj"}, true, kFrench, kNone},
		{"no localisation folder", {"Images", "Scripts"}, true, kFrench, kNone},
		{"empty folder", {}, false, kFrench, kNone},
		{"name holding the extension inside", {"fr.lproj.old"}, false, kFrench, kFrench},
		{"invisible folder skipped", {".fr.lproj", "de.lproj"}, false, kFrench, kGerman},
	};
	for (const Case& c : cases)
	{
		// The cases share one root, so it is emptied first. A leftover "en.lproj" would otherwise
		// turn the "no English" rows into English answers.
		const fs::path root = fDir / "case";
		fs::remove_all(root);
		const fs::path searched = c.bundle ? root / "Contents" / "Resources" : root;
		fs::create_directories(searched);
		for (const char* name : c.folders)
			fs::create_directories(searched / name);
		EXPECT_EQ(LanguageOf(root, c.bundle, c.asked), c.expected) << c.name;
	}
}

TEST_F(ComponentFolder, LocalizationLanguageSearchesWhereTheBundleFlagSays)
{
	// A bundle's localisations lie in Contents/Resources only; a plain folder's at its top.
	fs::create_directories(fDir / "fr.lproj");
	// German is the only folder inside the bundle's resources. Asked for French, the plain search
	// finds "fr.lproj" at the top, while the bundle search must fall back to German, which shows
	// that it never looked at the top.
	fs::create_directories(fDir / "Contents" / "Resources" / "de.lproj");
	EXPECT_EQ(LanguageOf(fDir, false, kFrench), kFrench);
	EXPECT_EQ(LanguageOf(fDir, true, kFrench), kGerman);
	// A bundle without resources has no localisation.
	fs::remove_all(fDir / "Contents");
	EXPECT_EQ(LanguageOf(fDir, true, kFrench), kNone);
}

TEST_F(ComponentFolder, LocalizationLanguageFollowsLinksAndIgnoresFiles)
{
	// A link is walked as its target folder, under the target's name.
	fs::create_directories(fDir / "shared" / "de.lproj");
	fs::create_directories(fDir / "res");
	// The link's own name lacks the extension, so a German answer can come only from the target's
	// name.
	fs::create_directory_symlink(fDir / "shared" / "de.lproj", fDir / "res" / "german");
	std::ofstream(fDir / "res" / "fr.lproj") << "a file, not a folder";
	// The file "fr.lproj" must not count as French: the request falls back to the one real folder,
	// German.
	EXPECT_EQ(LanguageOf(fDir / "res", false, kFrench), kGerman);
	EXPECT_EQ(LanguageOf(fDir / "res", false, kGerman), kGerman);
}

TEST_F(ComponentFolder, LocalizationLanguageOfNoFolder)
{
	EXPECT_EQ(VComponentManager::GetLocalizationLanguage(nullptr, true, kFrench), kNone);
	EXPECT_EQ(LanguageOf(fDir / "missing", false, kFrench), kNone);
	EXPECT_EQ(LanguageOf(fDir / "missing", true, 0), kNone);
}

// Run as a copy inside a bundle: report the choice for dialect 0 and end (see ComponentEnvironment).
TEST_F(ComponentFolder, DialectZeroTakesTheUsersLanguageAmongTheMainBundleLocalizations)
{
	// The choice depends on the process's own bundle and environment, so it can't be varied inside
	// the running program. A copy of the executable in a bundle layout is started once per case
	// instead.
	const std::string self = BundleInfo::GetExecutablePath();
	ASSERT_FALSE(self.empty());
	const fs::path bundle = fDir / "Tool.app";
	fs::create_directories(bundle / "Contents" / "MacOS");
	for (const char* name : {"de.lproj", "fr.lproj", "English.lproj"})
		fs::create_directories(bundle / "Contents" / "Resources" / name);
	fs::copy_file(self, bundle / "Contents" / "MacOS" / "tool");

	struct Case
	{
		const char* name;
		std::vector<std::string> environment;	// the language variables set
		const char* developmentRegion;			// null: no Info.plist
		DialectCode expected;
	};
	// Taking "it:de_AT:fr": Italian has no folder, de_AT fits "de.lproj", and French, though
	// present, comes too late. In the last row English comes first when names are ordered by byte
	// value, since "E" sorts before "d" and "f".
	const Case cases[] = {
		{"first preferred language found", {"LANGUAGE=fr:de"}, nullptr, kFrench},
		{"languages without a folder passed over", {"LANGUAGE=it:de_AT:fr"}, nullptr, kGerman},
		{"same language, other region", {"LANGUAGE=fr_CA"}, nullptr, kFrench},
		{"LANG when LANGUAGE is unset", {"LANG=de_DE.UTF-8"}, nullptr, kGerman},
		{"C locale means English", {"LC_ALL=C"}, nullptr, kEnglish},
		{"nothing fits: the development region", {"LANGUAGE=it"}, "fr", kFrench},
		{"nothing fits, no region: the first by name", {"LANGUAGE=it"}, nullptr, kEnglish},
	};
	for (const Case& c : cases)
	{
		const fs::path plist = bundle / "Contents" / "Info.plist";
		// The plist is removed each round, or the region "fr" of one row would still be there for
		// the next, which expects no region.
		fs::remove(plist);
		if (c.developmentRegion != nullptr)
		{
			std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
								 << "<key>CFBundleDevelopmentRegion</key><string>" << c.developmentRegion
								 << "</string></dict></plist>\n";
		}
		const fs::path report = fDir / "report.txt";
		// Without this, a child that wrote nothing could pass on the answer of an earlier case.
		fs::remove(report);
		std::vector<std::string> env;
		for (char** e = environ; *e != nullptr; ++e)
		{
			// rfind with position 0 tests for a prefix. The inherited language variables are
			// dropped so that only those of the case decide; the rest of the environment is passed
			// on.
			const std::string entry(*e);
			if (entry.rfind("LANGUAGE=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0 &&
				entry.rfind("LC_MESSAGES=", 0) != 0 && entry.rfind("LANG=", 0) != 0)
				env.push_back(entry);
		}
		env.insert(env.end(), c.environment.begin(), c.environment.end());
		env.push_back(std::string(kLanguageReportVariable) + "=" + report.string());
		// envp points into the strings of env, so env must be complete by now: a later push_back
		// could move the strings and leave the pointers dangling.
		std::vector<char*> envp;
		for (std::string& e : env)
			envp.push_back(e.data());
		envp.push_back(nullptr);
		std::string exe = (bundle / "Contents" / "MacOS" / "tool").string();
		// GoogleTest sets up its environments only if at least one test is selected, so the filter
		// must name an existing test. Its body isn't reached, because the environment's SetUp
		// writes the report and ends the process.
		std::string filter = "--gtest_filter=ComponentFolder.LocalizationLanguageOfNoFolder";
		char* argv[] = {exe.data(), filter.data(), nullptr};
		pid_t pid = 0;
		ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
		int status = 0;
		// The wait makes sure that the child has finished writing before the report is read.
		ASSERT_EQ(::waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
		std::string answer;
		// The report holds the dialect in decimal, such as "1036" for French. If the child found
		// no bundle, the first word read is "no", which matches no expected number.
		std::ifstream(report) >> answer;
		EXPECT_EQ(answer, std::to_string(c.expected)) << c.name;
	}
}

} // namespace
} // namespace plim::test
