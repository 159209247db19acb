/*
 * Checks the answers of the international manager against fixed tables of expected values. The
 * IntlDialects tests call its static functions, which turn dialect codes into language tags and
 * back and read the preferred languages from the environment. The IntlMgr tests work on instances,
 * mostly held by IntlMgrHolder, and cover creation, cloning, comparison, character classes and
 * case mapping. Some state belongs to the whole process: environment variables, the current
 * process and task managers, and the system dialect. Tests that change the first two put them
 * back, and the system dialect is tested in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "IntlTestSupport.h"
#include "VCollator.h"
#include "VIntlMgr.h"
#include "VMemory.h"
#include "VString.h"
#include "VValue.h"

using namespace plim;
using plim::test::IntlMgrHolder;
using plim::test::ToUTF8;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv
{
public:
	// A null inValue unsets the variable, which differs from setting it to an empty string.
	void Set(const char* inName, const char* inValue)
	{
		const char* old = std::getenv(inName);
		// The old value is copied into a std::string before the variable changes, because the
		// pointer from getenv may no longer be valid after setenv or unsetenv.
		fSaved.push_back({inName, old != nullptr, old != nullptr ? old : ""});
		if (inValue != nullptr)
			::setenv(inName, inValue, 1);
		else
			::unsetenv(inName);
	}
	~ScopedEnv()
	{
		// Undone last to first, because one variable can be saved several times. If LANGUAGE was
		// "de", ClearLanguageEnv saves "de" and a following Set saves "not set". Going backwards
		// unsets it first and then restores "de"; going forwards would leave it unset.
		for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it)
		{
			if (it->fHad)
				::setenv(it->fName.c_str(), it->fValue.c_str(), 1);
			else
				::unsetenv(it->fName.c_str());
		}
	}

private:
	struct Saved
	{
		std::string fName;
		// Tells a variable that was unset from one that was set to an empty string, since fValue
		// is empty in both cases.
		bool fHad;
		std::string fValue;
	};
	std::vector<Saved> fSaved;
};

// The caller passes its own ScopedEnv, so the four variables stay unset until that object is
// destroyed, not just until this function returns.
void ClearLanguageEnv(ScopedEnv& ioEnv)
{
	for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
		ioEnv.Set(name, nullptr);
}

}  // namespace

// Each row is read from code to tags and names, then back from the hyphenated RFC tag to the code.
// The way back uses rfcHyphen and not bcp47 because the strict lookup knows only the former: 1033
// is found as "en", while "en-US" fails without the retry flag.
TEST(IntlDialects, TableLookupsBothWays)
{
	struct Case
	{
		DialectCode code;
		const char* bcp47;
		const char* rfcHyphen;
		const char* rfcUnderscore;
		const char* iso6392;
		const char* name;
	} cases[] = {
		{3084, "fr-CA", "fr-ca", "fr_ca", "fre", "french"},
		{1033, "en-US", "en", "en", "eng", "english"},
		{2057, "en-GB", "en-gb", "en_gb", "eng", "english"},
		{2052, "zh-CN", "zh-Hans", "zh_Hans", "chi", "chinese"},
		{1028, "zh-TW", "zh-Hant", "zh_Hant", "chi", "chinese"},
		{2074, "sr-RS", "sr-Latn", "sr_Latn", "scc", "serbian"},
		{1, "ar", "ar", "ar", "ara", "arabic"},
	};
	for (const Case& c : cases)
	{
		VString s;
		EXPECT_TRUE(VIntlMgr::GetBCP47LanguageCode(c.code, s));
		EXPECT_EQ(ToUTF8(s), c.bcp47);
		EXPECT_TRUE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(c.code, s, '-'));
		EXPECT_EQ(ToUTF8(s), c.rfcHyphen);
		EXPECT_TRUE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(c.code, s, '_'));
		EXPECT_EQ(ToUTF8(s), c.rfcUnderscore);
		EXPECT_TRUE(VIntlMgr::GetISO6392LanguageCode(c.code, s));
		EXPECT_EQ(ToUTF8(s), c.iso6392);
		EXPECT_TRUE(VIntlMgr::GetISOLanguageName(c.code, s));
		EXPECT_EQ(ToUTF8(s), c.name);
		DialectCode back = 0;
		EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(VString(c.rfcHyphen), back, false, false))
			<< c.rfcHyphen;
		EXPECT_EQ(back, c.code) << c.rfcHyphen;
	}
	// Starts with text in it, so that the IsEmpty check proves a failed lookup clears the output
	// string.
	VString s("x");
	EXPECT_FALSE(VIntlMgr::GetBCP47LanguageCode(12345, s));
	EXPECT_TRUE(s.IsEmpty());
	EXPECT_FALSE(VIntlMgr::GetRFC3066BisLanguageCodeWithDialectCode(12345, s, '-'));
	EXPECT_FALSE(VIntlMgr::GetISO3166RegionCode(94, s));  // amharic has no region
	EXPECT_EQ(VIntlMgr::GetISO3166RegionCode(94), nullptr);
	EXPECT_STREQ(VIntlMgr::GetISO3166RegionCode(3084), "CA");
	EXPECT_STREQ(VIntlMgr::GetISO6391LanguageCode(1044), "no");	 // the first of two rows
	// 7 is the low ten bits of 1031 (0x407), the code of German, but has no row of its own. A bare
	// primary language is found only where the table lists it, as it does 1 for "ar".
	EXPECT_EQ(VIntlMgr::GetISO6391LanguageCode(7), nullptr);
}

// Shows what the two flags change. With both off, "en-US" is not found; with retry on it gives
// 1033. "ar" gives its own row, 1, with primary off and 1025 with primary on. Case and the choice
// of hyphen or underscore do not matter. Neither flag rescues "zh", or a tag with a third part
// such as "de-CH-1996".
TEST(IntlDialects, LanguageTagsToDialects)
{
	struct Case
	{
		const char* tag;
		bool retry;
		bool primary;
		bool found;
		DialectCode code;
	} cases[] = {
		{"fr-CA", true, true, true, 3084},	{"fr_CA", false, false, true, 3084},
		{"EN_gb", false, false, true, 2057}, {"en-GB", true, true, true, 2057},
		{"zh-Hans", false, false, true, 2052}, {"en-US", false, false, false, DC_USER},
		{"en-US", true, false, true, 1033}, {"fr-FR", true, false, true, 1036},
		{"zh", true, true, false, DC_USER}, {"de-CH-1996", true, true, false, DC_USER},
		{"ar", false, true, true, 1025},	{"ar", false, false, true, 1},
		{"pt", false, true, true, 1046},	{"xx", true, true, false, DC_USER},
		{"en", false, false, true, 1033},
	};
	for (const Case& c : cases)
	{
		// Set to 0 before each call, so that the expected DC_USER shows a failed lookup does write
		// the output.
		DialectCode code = 0;
		EXPECT_EQ(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(VString(c.tag), code, c.retry, c.primary), c.found)
			<< c.tag;
		EXPECT_EQ(code, c.code) << c.tag;
	}
	DialectCode code = 0;
	// The overload that takes language and region separately; "ch" in lower case still matches.
	EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode("de", "ch", code, false, false));
	EXPECT_EQ(code, 2055u);
	// Several dialects share one name: 1033 and 2057 are both "english" in the table above. The
	// lookup by name must settle on 1033.
	EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(VString("English"), code));
	EXPECT_EQ(code, 1033u);
	EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(VString("Sami"), code));
	EXPECT_EQ(code, 1083u);
	// Names are compared without case and diacritics.
	EXPECT_TRUE(VIntlMgr::GetDialectCodeWithISOLanguageName(VString(u"GERM\u00C1N"), code));
	EXPECT_EQ(code, 1031u);
	EXPECT_FALSE(VIntlMgr::GetDialectCodeWithISOLanguageName(VString("klingon"), code));
}

// The score depends on argument order. 4 is the same tag in any case, 3 means only the first has a
// region, 2 means only the second has one, 1 is one language with two regions, 0 is two languages,
// and -1 means one of the tags is unknown. So "fr-CA" against "fr" gives 3, and the reverse gives
// 2.
TEST(IntlDialects, CompareLanguageCodesScores)
{
	struct Case
	{
		const char* a;
		const char* b;
		int score;
	} cases[] = {
		{"fr-CA", "fr-CA", 4}, {"fr-CA", "FR-ca", 4}, {"fr-CA", "fr", 3}, {"fr", "fr-CA", 2},
		{"fr-CA", "fr-BE", 1}, {"en-GB", "fr-CA", 0}, {"en", "fr", 0},	  {"xx", "fr", -1},
		{"fr", "xx", -1},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VIntlMgr::Compare2RFC3066LanguageCodes(VString(c.a), VString(c.b)), c.score) << c.a << " " << c.b;
}

TEST(IntlDialects, TableListsAndClassifications)
{
	std::vector<uint32> all;
	VIntlMgr::GetAllDialects(all);
	// The count and the first and last codes fix both the size and the order of the table, so
	// adding or moving rows at its ends means changing these lines.
	EXPECT_EQ(all.size(), 154u);
	EXPECT_EQ(all.front(), 1078u);
	EXPECT_EQ(all.back(), 1077u);
	std::vector<std::pair<VString, DialectCode>> collators;
	VIntlMgr::GetDialectsHavingCollator(collators);
	ASSERT_EQ(collators.size(), 154u);
	EXPECT_EQ(ToUTF8(collators[0].first), "af");

	EXPECT_TRUE(VIntlMgr::IsDialectCode(3084));
	EXPECT_FALSE(VIntlMgr::IsDialectCode(2105));
	EXPECT_EQ(VIntlMgr::ResolveDialectCode(3084), 3084u);
	EXPECT_EQ(VIntlMgr::ResolveDialectCode(99999), 99999u);	 // not looked up
	EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1065));
	EXPECT_TRUE(VIntlMgr::IsRightToLeftDialect(1037));
	EXPECT_FALSE(VIntlMgr::IsRightToLeftDialect(1033));
	EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1035), 0u);
	EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1062), 9u);
	EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(3098), 8u);
	EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1041), 1u);
	EXPECT_EQ(VIntlMgr::DialectCodeToScriptCode(1067), 0xFFFFFFFFu);
	EXPECT_EQ(VIntlMgr::MAC_LanguageCodeToDialectCode(1), 1036u);
	EXPECT_EQ(VIntlMgr::MAC_LanguageCodeToDialectCode(141), 1078u);
	EXPECT_EQ(VIntlMgr::MAC_LanguageCodeToDialectCode(0), 1033u);
	EXPECT_EQ(VIntlMgr::MAC_LanguageCodeToDialectCode(16), 1033u);
	// The second argument selects the kind of character tested: '5' is refused for kind 2 and
	// accepted for kind 5.
	EXPECT_TRUE(VIntlMgr::IsAMacCharacter('\t', 0));
	EXPECT_FALSE(VIntlMgr::IsAMacCharacter(0x7F, 0));
	EXPECT_TRUE(VIntlMgr::IsAMacCharacter(0x8A, 1));
	EXPECT_FALSE(VIntlMgr::IsAMacCharacter('5', 2));
	EXPECT_TRUE(VIntlMgr::IsAMacCharacter('_', 4));
	EXPECT_TRUE(VIntlMgr::IsAMacCharacter('5', 5));
	EXPECT_FALSE(VIntlMgr::IsAMacCharacter('a', 6));

	char dst[4] = {0};
	// Passed in as the capacity of dst. Six bytes into four is not an error: the call returns true
	// with "abcd". No terminator fits, so the text is compared with an explicit length of 4.
	int size = 4;
	EXPECT_TRUE(VIntlMgr::DebugConvertString("abcdef", 6, VTC_UTF_8, dst, &size, VTC_UTF_8));
	EXPECT_EQ(size, 4);
	EXPECT_EQ(std::string(dst, 4), "abcd");
	EXPECT_FALSE(VIntlMgr::DebugConvertString("ab", 2, VTC_UTF_8, dst, &size, VTC_UTF_16));
}

// The vectors are compared whole, so the order of the candidates counts: hyphenated tag,
// underscored tag, language alone, language with upper-case region, then English name. Names that
// coincide appear once: for 1033 the first three are all "en.lproj", leaving three entries. 94 has
// no region, so it gets no name with one.
TEST(IntlDialects, LocalizationFolderCandidates)
{
	struct Case
	{
		DialectCode code;
		std::vector<std::string> names;
	} cases[] = {
		{2057, {"en-gb.lproj", "en_gb.lproj", "en.lproj", "en_GB.lproj", "English.lproj"}},
		{1033, {"en.lproj", "en_US.lproj", "English.lproj"}},
		{3084, {"fr-ca.lproj", "fr_ca.lproj", "fr.lproj", "fr_CA.lproj", "French.lproj"}},
		{94, {"am.lproj", "Amharic.lproj"}},
	};
	for (const Case& c : cases)
	{
		std::vector<VString> names;
		VIntlMgr::GetLocalizationFolderNames(c.code, names);
		std::vector<std::string> texts;
		for (const VString& n : names)
			texts.push_back(ToUTF8(n));
		EXPECT_EQ(texts, c.names) << c.code;
	}
}

// The localisation folders and files on disk are tested with the file layer (tests/files).

TEST(IntlDialects, PreferredLanguagesFromEnvironment)
{
	// The rows fix the precedence LANGUAGE, LC_ALL, LC_MESSAGES, LANG. LANGUAGE may be a list:
	// "fr_CA:de" gives 3084 then 1031, and nothing is added from LANG. An encoding or "@euro"
	// suffix is ignored, and an empty variable counts as unset. "C", "POSIX" and unknown languages
	// give 1033; "POSIX" in LC_ALL still hides a French LANG.
	struct Case
	{
		const char* language;
		const char* lcAll;
		const char* lcMessages;
		const char* lang;
		std::vector<uint32> codes;
	} cases[] = {
		{"fr_CA", nullptr, nullptr, nullptr, {3084}},
		{"fr_CA:de", nullptr, nullptr, "en_US.UTF-8", {3084, 1031}},
		{nullptr, "de_CH.UTF-8", nullptr, "fr_FR.UTF-8", {2055}},
		{nullptr, nullptr, "pt_BR", "fr_FR", {1046}},
		{nullptr, nullptr, nullptr, "fr_FR.UTF-8@euro", {1036}},
		{"", "", nullptr, "ja_JP.eucJP", {1041}},
		{nullptr, nullptr, nullptr, "C", {1033}},
		{nullptr, "POSIX", nullptr, "fr_FR", {1033}},
		{nullptr, nullptr, nullptr, "xx_YY", {1033}},
	};
	for (const Case& c : cases)
	{
		// Declared inside the loop, so the variables are restored at the end of each case.
		ScopedEnv env;
		ClearLanguageEnv(env);
		env.Set("LANGUAGE", c.language);
		env.Set("LC_ALL", c.lcAll);
		env.Set("LC_MESSAGES", c.lcMessages);
		env.Set("LANG", c.lang);
		std::vector<uint32> codes;
		VIntlMgr::GetSystemUIDialectCodes(codes);
		EXPECT_EQ(codes, c.codes) << (c.language ? c.language : "") << "/" << (c.lang ? c.lang : "");
		EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), c.codes.front());
	}
	ScopedEnv env;
	ClearLanguageEnv(env);
	EXPECT_EQ(VIntlMgr::GetSystemUIDialectCode(), 1033u);
	// Filled beforehand to show that the call empties the list. With no variable set the list
	// stays empty, although the single-code function answers 1033; a LANG of "C", by contrast,
	// puts 1033 in the list.
	std::vector<uint32> codes{7};
	VIntlMgr::GetSystemUIDialectCodes(codes);
	EXPECT_TRUE(codes.empty());
	env.Set("LANGUAGE", "zh_TW");
	EXPECT_TRUE(VIntlMgr::IsSystemUIDialectIdeographic());
	env.Set("LANGUAGE", "fr");
	EXPECT_FALSE(VIntlMgr::IsSystemUIDialectIdeographic());
}

// The system dialect is resolved once per process, so these run in a fresh copy of the test
// program with the environment set before anything resolves it.
TEST(IntlDialectsDeathTest, SystemDialectComesFromLanguageVariable)
{
	// The "fast" style only forks, so the child would inherit a system dialect already resolved by
	// an earlier test.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct Case
	{
		const char* language;
		int code;
	} cases[] = {{"fr_CA", 3084}, {"xx", 1033}};
	for (const Case& c : cases)
	{
		// The block runs in the child, so its setenv does not reach this process and needs no
		// undoing. Only the exit code comes back: 0 if the manager, DC_SYSTEM and the collator all
		// agree on the expected code. Dialect and collator are passed as 0, which must resolve to
		// the system dialect.
		EXPECT_EXIT(
			{
				::setenv("LANGUAGE", c.language, 1);
				VIntlMgr* mgr = VIntlMgr::Create(0, 0, 1);
				bool ok = mgr != nullptr && mgr->GetDialectCode() == DialectCode(c.code) &&
						  VIntlMgr::ResolveDialectCode(DC_SYSTEM) == DialectCode(c.code) &&
						  mgr->GetCollator()->GetDialectCode() == DialectCode(c.code);
				std::exit(ok ? 0 : 1);
			},
			::testing::ExitedWithCode(0), "")
			<< c.language;
	}
}

// Create falls back in steps. 2105 is 0x839; it is not in the table, so its primary language 0x39
// is kept with sublanguage 1, giving 0x439, or 1081. 0x3FE has no such relative and becomes 1033.
// The collator falls back separately: Hungarian and Thai use collator 1033, and the Hungarian
// manager keeps its own dialect 1038.
TEST(IntlMgr, CreateMapsUnknownDialects)
{
	IntlMgrHolder primary(2105);  // primary language 0x39 with sublanguage 2: not in the table
	ASSERT_NE(primary.Get(), nullptr);
	EXPECT_EQ(primary->GetDialectCode(), 1081u);
	IntlMgrHolder unknown(0x3FE);
	EXPECT_EQ(unknown->GetDialectCode(), 1033u);
	IntlMgrHolder hungarian(1038);
	EXPECT_EQ(hungarian->GetDialectCode(), 1038u);
	EXPECT_EQ(hungarian->GetCollator()->GetDialectCode(), 1033u);
	VString dump;
	hungarian->DebugDump(dump);
	EXPECT_EQ(ToUTF8(dump), "dialect 1038 collator 1033");
	IntlMgrHolder thai(1054);
	EXPECT_EQ(thai->GetCollator()->GetDialectCode(), 1033u);

	// Dialect and collator can differ, which IntlMgrHolder cannot express, so this manager is
	// released by hand.
	VIntlMgr* mixed = VIntlMgr::Create(1036, 1031, 1);
	ASSERT_NE(mixed, nullptr);
	EXPECT_EQ(mixed->GetDialectCode(), 1036u);
	EXPECT_EQ(mixed->GetCollator()->GetDialectCode(), 1031u);
	EXPECT_EQ(mixed->GetKeywordSearchMode(), 1);
	mixed->Release();
}

namespace {
// At file scope because the task hook is a plain function pointer and cannot capture a test's
// local variables. It does not own the manager.
VIntlMgr* sTaskMgr = nullptr;
VIntlMgr* TaskMgr() { return sTaskMgr; }
}  // namespace

TEST(IntlMgr, CurrentManagerIsTheTasksThenTheProcesss)
{
	IntlMgrHolder process(1036);
	IntlMgrHolder task(1031);
	// What the process uses before the test installs anything; the last line checks that it is
	// back.
	VIntlMgr* fallback = VIntlMgr::GetCurrentIntlManager();
	ASSERT_NE(fallback, nullptr);

	VIntlMgr::SetProcessIntlManager(process.Get());
	EXPECT_EQ(VIntlMgr::GetCurrentIntlManager(), process.Get());
	sTaskMgr = task.Get();
	VIntlMgr::SetCurrentTaskIntlManagerProc(&TaskMgr);
	EXPECT_EQ(VIntlMgr::GetCurrentIntlManager(), task.Get());

	// Create copies the current task's manager when dialect, collator and options match, and
	// resets the copy's wild char.
	task->GetCollator()->SetWildChar(u'*');
	VIntlMgr* copy = VIntlMgr::Create(1031, 1031, 1);
	ASSERT_NE(copy, nullptr);
	EXPECT_NE(copy, task.Get());
	EXPECT_NE(copy->GetCollator(), task->GetCollator());
	EXPECT_EQ(copy->GetWildChar(), u'@');
	EXPECT_EQ(task->GetWildChar(), u'*');
	copy->Release();

	// A hook that returns null passes the question on to the process manager.
	sTaskMgr = nullptr;
	EXPECT_EQ(VIntlMgr::GetCurrentIntlManager(), process.Get());
	// Hook and process manager outlive the test, so both are cleared; otherwise later tests would
	// get the managers made here.
	VIntlMgr::SetCurrentTaskIntlManagerProc(nullptr);
	VIntlMgr::SetProcessIntlManager(nullptr);
	EXPECT_EQ(VIntlMgr::GetCurrentIntlManager(), fallback);
}

// Clone keeps the wild char, here '%', whereas the copy made by Create in the previous test goes
// back to '@'. The collator is a separate object in both cases.
TEST(IntlMgr, CloneCopiesDialectLocaleStringsAndCollator)
{
	IntlMgrHolder mgr(3084);
	mgr->GetCollator()->SetWildChar(u'%');
	VIntlMgr* copy = mgr->Clone();
	EXPECT_EQ(copy->GetDialectCode(), 3084u);
	EXPECT_NE(copy->GetCollator(), mgr->GetCollator());
	EXPECT_EQ(copy->GetWildChar(), u'%');
	EXPECT_TRUE(copy->GetDecimalSeparator().EqualToStringRaw(mgr->GetDecimalSeparator()));
	EXPECT_TRUE(copy->GetDatePattern(eOS_SHORT_FORMAT).EqualToStringRaw(mgr->GetDatePattern(eOS_SHORT_FORMAT)));
	EXPECT_TRUE(copy->EqualString(u"Élan", 4, u"elan", 4, false));
	copy->Release();

	VString signature("unchanged");
	mgr->GetKewordAlgorithmSignature(signature);
	EXPECT_EQ(ToUTF8(signature), "AlphaNum");
}

// With like on, '@' stands for a run of characters, so "a@" matches "ABC"; with it off, '@' is an
// ordinary character. Turning diacritics off also ignores case, and turning them on makes "ABC"
// differ from "abc". Lengths count UTF-16 units, so "résumé" is 6.
TEST(IntlMgr, CompareWithOptionsSelectsLike)
{
	IntlMgrHolder mgr(1033);
	VCompareOptions options;
	options.SetLike(true);
	options.SetDiacritical(false);
	EXPECT_EQ(mgr->CompareString(u"ABC", 3, u"a@", 2, options), 0);
	options.SetLike(false);
	EXPECT_NE(mgr->CompareString(u"ABC", 3, u"a@", 2, options), 0);
	EXPECT_EQ(mgr->CompareString(u"ABC", 3, u"abc", 3, options), 0);
	options.SetDiacritical(true);
	EXPECT_NE(mgr->CompareString(u"ABC", 3, u"abc", 3, options), 0);
	EXPECT_TRUE(mgr->EqualString_Like(u"résumé", 6, u"RES@", 4, false));
	EXPECT_EQ(mgr->CompareString_Like(u"résumé", 6, u"@SUM@", 5, false), 0);
}

// The classes follow the range tables, not Unicode's own properties. 0x4E00 and 0x9FA5 are
// alphabetic but 0x4E01 between them is not, the fraction 0x00BD is a digit, and '$' and the tab
// belong to no class. Code that needs the tab as white space cannot rely on IsSpace.
TEST(IntlMgr, CharacterClasses)
{
	IntlMgrHolder mgr(1033);
	struct Case
	{
		UniChar c;
		bool alpha, digit, punct, space;
	} cases[] = {
		{u'a', true, false, false, false},	{0x00E9, true, false, false, false}, {0x1E00, true, false, false, false},
		{0x4E00, true, false, false, false}, {0x4E01, false, false, false, false}, {0x9FA5, true, false, false, false},
		{0xFFDC, true, false, false, false}, {u'7', false, true, false, false},	 {0x00BD, false, true, false, false},
		{0xFF19, false, true, false, false}, {u'!', false, false, true, false},	 {0x00BF, false, false, true, false},
		{0xFF65, false, false, true, false}, {u'$', false, false, false, false},  {u' ', false, false, false, true},
		{0x0009, false, false, false, false}, {0x200B, false, false, false, true}, {0x3000, false, false, false, true},
		{0x00A0, false, false, false, true},
	};
	for (const Case& c : cases)
	{
		EXPECT_EQ(mgr->IsAlpha(c.c), c.alpha) << std::hex << int(c.c);
		EXPECT_EQ(mgr->IsDigit(c.c), c.digit) << std::hex << int(c.c);
		EXPECT_EQ(mgr->IsPunctuation(c.c), c.punct) << std::hex << int(c.c);
		EXPECT_EQ(mgr->IsSpace(c.c), c.space) << std::hex << int(c.c);
	}
	EXPECT_EQ(mgr->CharDigitValue(u'7'), 7);
	// 0x0663 is a Unicode decimal digit, yet it has no value here and gives -1.
	EXPECT_EQ(mgr->CharDigitValue(0x0663), -1);
	// Each table's header counts its pairs.
	EXPECT_EQ(sUniAlphaRanges[0], 202);
	EXPECT_EQ(sUniDigitRanges[0], 32);
	EXPECT_EQ(sUniPunctRanges[0], 67);
	EXPECT_EQ(sUniSpaceRanges[0], 4);
}

// The table holds the number of ranges, a midpoint used to split the search, then a first and last
// character for each range. For mask 0x1 the ranges are 0x41-0x5A and 0x100 alone, so the midpoint
// is (65 + 256) / 2 = 160.
TEST(IntlMgr, FillOneRangesArrayBuildsSearchableTable)
{
	// One entry for each 16-bit character, indexed by the character itself.
	std::vector<uint16> flags(65536, 0);
	for (int c = 0x41; c <= 0x5A; ++c)
		flags[size_t(c)] = 0x1;
	// Carries both bits, so it must appear in both tables. For mask 0x2 it joins 0x101 in a single
	// range.
	flags[0x100] = 0x3;
	// The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never end the
	// loop. This range runs to the end of the array, so no unflagged character follows to close
	// it.
	for (int c = 0xFFF0; c <= 0xFFFF; ++c)
		flags[size_t(c)] = 0x2;
	flags[0x101] = 0x2;
	uint16* table = VIntlMgr::_FillOneRangesArray(flags.data(), 0x1);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table[0], 2);
	EXPECT_EQ(table[1], (0x41 + 0x100) / 2);
	EXPECT_EQ(table[2], 0x41);
	EXPECT_EQ(table[3], 0x5A);
	EXPECT_EQ(table[4], 0x100);
	EXPECT_EQ(table[5], 0x100);
	EXPECT_TRUE(VIntlMgr::_CharTest(0x41, table));
	EXPECT_TRUE(VIntlMgr::_CharTest(0x100, table));
	EXPECT_FALSE(VIntlMgr::_CharTest(0x101, table));
	// The caller owns the returned table and frees it through VMemory.
	VMemory::DisposePtr(table);

	table = VIntlMgr::_FillOneRangesArray(flags.data(), 0x2);
	ASSERT_NE(table, nullptr);
	EXPECT_EQ(table[0], 2);	 // 0x100-0x101 and 0xFFF0-0xFFFF
	EXPECT_EQ(table[3], 0x101);
	EXPECT_EQ(table[5], 0xFFFF);
	EXPECT_TRUE(VIntlMgr::_CharTest(0xFFFF, table));
	VMemory::DisposePtr(table);
}

TEST(IntlMgr, CaseMappingUsesNoLocaleAndGrowsWhenNeeded)
{
	IntlMgrHolder mgr(1055);  // Turkish: the root mapping must still give I for i
	VString s("straße istanbul");
	mgr->ToUpperLowerCase(s, false, true);
	// The mapping can change the length and cannot be undone: "ß" becomes "SS", which lowers to
	// "ss".
	EXPECT_EQ(ToUTF8(s), "STRASSE ISTANBUL");
	mgr->ToUpperLowerCase(s, false, false);
	EXPECT_EQ(ToUTF8(s), "strasse istanbul");

	// Longer than the stack buffer, and a mapping three times the input (U+0390 gives three units).
	VString longText;
	for (int i = 0; i < 300; ++i)
		longText.AppendUniChar(0x00DF);
	mgr->ToUpperLowerCase(longText, false, true);
	EXPECT_EQ(longText.GetLength(), 600);
	// GetUniChar counts from 1, so 600 is the last unit. It shows that the end of the text was
	// mapped too, not only that the length is right.
	EXPECT_EQ(longText.GetUniChar(600), u'S');
	VString greek;
	for (int i = 0; i < 200; ++i)
		greek.AppendUniChar(0x0390);
	mgr->ToUpperLowerCase(greek, false, true);
	EXPECT_EQ(greek.GetLength(), 600);
	EXPECT_EQ(greek.GetUniChar(1), 0x0399);

	VString empty;
	mgr->ToUpperLowerCase(empty, false, true);
	EXPECT_TRUE(empty.IsEmpty());
}

// The length goes in as the capacity and comes out as the size needed. With room for 1 unit, "ß"
// writes a single 'S' and reports 2, and the call still returns true. A caller must therefore
// compare the length with its capacity to notice a cut result. dst[1] staying 0 shows that nothing
// is written past the capacity.
TEST(IntlPlatform, CaseMappingReportsFullLengthWithSmallCapacity)
{
	XMacIntlMgr impl(1033);
	UniChar dst[4] = {0, 0, 0, 0};
	int length = 1;
	const UniChar sharp = 0x00DF;
	EXPECT_TRUE(impl.ToUpperLowerCase(&sharp, 1, dst, length, true));
	EXPECT_EQ(length, 2);
	EXPECT_EQ(dst[0], u'S');
	EXPECT_EQ(dst[1], 0);
}
