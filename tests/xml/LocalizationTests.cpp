// The localisation manager and its XLIFF and strings-file readers.
#include <fcntl.h>
#include <sys/stat.h>

#include "VFile.h"
#include "VFolder.h"
#include "VIntlMgr.h"
#include "VLocalizationManager.h"
#include "VLocalizationXMLHandler.h"
#include "XMLTestSupport.h"
#include "../files/PlatformTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

// English as spoken in Great Britain: its language tag has a region ("en-gb").
constexpr DialectCode kEnglishGB = 2057;

// Turns a language tag into the code a manager is built with. The check is an EXPECT because
// ASSERT macros can only return from void functions: an unknown tag fails the test, yet the helper
// still returns whatever the call left in the variable.
DialectCode Dialect(const char* inTag)
{
	DialectCode dialect = DC_NONE;
	EXPECT_TRUE(VIntlMgr::GetDialectCodeWithRFC3066BisLanguageCode(VString(inTag), dialect, true, true)) << inTag;
	return dialect;
}

// The first argument is a whole attribute pasted into the file element, so an empty string gives a
// file that names no target language. The body is pasted as it stands too: callers must escape
// markup themselves and can pass broken XML on purpose.
std::string Xliff(const char* inLanguageAttribute, const std::string& inBody)
{
	return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\"><file ") + inLanguageAttribute +
		   " original=\"x\"><body>" + inBody + "</body></file></xliff>";
}

// The source text is fixed at "src", so a lookup that answers "src" shows that the target was not
// used. The extra argument goes raw into the start tag and carries further attributes, such as a
// platform filter.
std::string Unit(const char* inResName, const char* inText, const char* inExtra = "")
{
	return std::string("<trans-unit resname=\"") + inResName + "\" " + inExtra + "><source>src</source><target>" + inText +
		   "</target></trans-unit>";
}

// The result of the call is ignored: a missing key shows because the text is set beforehand and
// must be left untouched. Tests compare with "<absent>" to tell a missing key from one stored with
// another text.
std::string Lookup(VLocalizationManager& inManager, const char* inKey)
{
	VString text("<absent>");
	inManager.LocalizeStringWithKey(VString(inKey), text);
	return S(text);
}

class Localization : public TempFolder
{
protected:
	// The pointer takes over the reference made by new. In calls such as File("1.xlf").Get() the
	// temporary lives until the end of the full expression, so the raw pointer is good for that
	// call but must not be kept by the test.
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		return VRefPtr<VFile>(new VFile(V(Path(inRelative)), FilePathStyle_Posix), true);
	}
	// The closing slash is added here, so callers pass folder names without one.
	VRefPtr<VFolder> Folder(const std::string& inRelative) const
	{
		return VRefPtr<VFolder>(new VFolder(V(Path(inRelative) + "/"), FilePathStyle_Posix), true);
	}
};

TEST_F(Localization, PrecedenceAcrossFilesAndLanguagesWithFallback)
{
	// The manager is handed App.app alone and has to find Contents/Resources and the language
	// folders below it by itself.
	const std::string res = "App.app/Contents/Resources/";
	// The resources folder is read without language checks.
	Write(res + "base.xlf", Xliff("target-language=\"fr\"", Unit("Hello", "bonjour") + Unit("OnlyBase", "base")));
	// The regional folder comes first and replaces; the language folder only fills in.
	Write(res + "en-gb.lproj/a.xlf", Xliff("target-language=\"en-GB\"", Unit("Hello", "hello GB")));
	Write(res + "en.lproj/a.xlf",
		  Xliff("target-language=\"en\"", Unit("Hello", "hello") + Unit("Bye", "bye") + Unit("OnlyBase", "en")));
	// A file for another language is not taken.
	Write(res + "en.lproj/b.xlf", Xliff("target-language=\"de\"", Unit("Bye", "tschuess") + Unit("German", "ja")));

	// "Hello" stands in three files: base.xlf gives "bonjour", en-gb.lproj replaces it with "hello
	// GB", and en.lproj may not replace that. "OnlyBase" keeps "base" for the same reason, and
	// only "Bye" is a gap that en.lproj fills.
	VLocalizationManager manager(kEnglishGB);
	ASSERT_TRUE(manager.LoadDefaultLocalizationFoldersForComponentOrPlugin(Folder("App.app").Get()));
	EXPECT_EQ(Lookup(manager, "Hello"), "hello GB");
	EXPECT_EQ(Lookup(manager, "Bye"), "bye");
	EXPECT_EQ(Lookup(manager, "OnlyBase"), "base");
	EXPECT_EQ(Lookup(manager, "German"), "<absent>");
	// Keys compare exactly.
	EXPECT_EQ(Lookup(manager, "hello"), "<absent>");
}

TEST_F(Localization, FileWithoutLanguageInheritsTheVerdictOfTheOneBefore)
{
	// The two files must be loaded in this order: the first is accepted for its language, and the
	// second, which names none, is accepted on the strength of that.
	Write("1.xlf", Xliff("target-language=\"en-GB\"", Unit("K", "one")));
	Write("2.xlf", Xliff("", Unit("K", "two") + Unit("L", "two")));
	VLocalizationManager manager(kEnglishGB);
	// A second manager that has loaded nothing shows that the verdict belongs to one manager and
	// is not shared between them.
	VLocalizationManager fresh(kEnglishGB);
	EXPECT_EQ(manager.LoadFile(File("1.xlf").Get(), false), VE_OK);
	EXPECT_EQ(manager.LoadFile(File("2.xlf").Get(), false), VE_OK);
	// Both files define K, and a later LoadFile replaces the earlier text.
	EXPECT_EQ(Lookup(manager, "K"), "two");
	EXPECT_EQ(Lookup(manager, "L"), "two");
	// A first file without target-language is not taken.
	fresh.LoadFile(File("2.xlf").Get(), false);
	EXPECT_EQ(Lookup(fresh, "L"), "<absent>");
}

TEST_F(Localization, ErrorTextsOfAComponentUnderTheirKeys)
{
	// The key is ERR_, the component's four characters, an underscore and the signed decimal code,
	// so -10720 keeps its minus sign in the key.
	Write("errors.xlf", Xliff("target-language=\"en-US\"",
							  Unit("ERR_UP7J_101", "The update of {name} failed.") + Unit("ERR_7JRT_-10720", "negative") +
								  Unit("ERR_plim_600", "not found")));
	VLocalizationManager manager(DC_ENGLISH_US);
	manager.LoadFile(File("errors.xlf").Get(), false);
	// The last case shows that a kernel error is looked up under the component text "plim":
	// MakeKernelError(600) finds ERR_plim_600.
	struct Case
	{
		VError fError;
		const char* fText;
	} cases[] = {{MakeVError(FourCC("UP7J"), 101), "The update of {name} failed."},
				 {MakeVError(FourCC("7JRT"), -10720), "negative"},
				 {MakeKernelError(600), "not found"}};
	for (const Case& c : cases)
	{
		VString text;
		EXPECT_TRUE(manager.LocalizeErrorMessage(c.fError, text));
		EXPECT_EQ(S(text), c.fText);
	}
	// Code 102 has no key in the file. The call must answer false and leave the caller's text
	// alone, so that a caller can preset a fallback.
	VString untouched("same");
	EXPECT_FALSE(manager.LocalizeErrorMessage(MakeVError(FourCC("UP7J"), 102), untouched));
	EXPECT_EQ(S(untouched), "same");

	// Registered for the component, the manager gives the error's description.
	VErrorBase::RegisterLocalizer(FourCC("UP7J"), &manager);
	VRefPtr<VErrorBase> error(new VErrorBase(MakeVError(FourCC("UP7J"), 101)), true);
	// The {name} placeholder of the stored text is filled from the error's own bag, under the key
	// of the same name.
	error->GetBag()->SetValue(StPackedDictionaryKey("name"), VString("Acme"));
	VString description;
	error->GetErrorDescription(description);
	// The registration was given the address of a local manager, so it has to end before that
	// manager is destroyed. No ASSERT may come between the two calls, since its early return would
	// skip this one.
	VErrorBase::UnregisterLocalizer(FourCC("UP7J"));
	EXPECT_EQ(S(description), "The update of Acme failed.");
}

TEST_F(Localization, GroupsCodesCompositeKeysAndBags)
{
	const std::string body =
		"<group resname=\"[Menu]\"><group resname=\"File\">" + Unit("Open", "Ouvrir") +
		"</group></group>"
		"<group resname=\"Buttons\"><trans-unit id=\"3\"><source>three</source></trans-unit>"
		"<trans-unit id=\"1\"><source>one</source></trans-unit></group>"
		"<group id=\"5\"><trans-unit id=\"1\"><source>s1</source></trans-unit><trans-unit id=\"2\"><source>s2</source>"
		"</trans-unit><trans-unit id=\"4\"><source>s4</source></trans-unit></group>"
		"<group resname=\"Colors\" restype=\"palette\"><trans-unit id=\"1\" resname=\"red\"><source>rouge</source>"
		"<alt-trans><target>carmin</target></alt-trans></trans-unit></group>";
	Write("g.xlf", Xliff("target-language=\"fr\"", body));
	VLocalizationManager manager(Dialect("fr"));
	manager.LoadFile(File("g.xlf").Get(), false);

	// A unit in nested named groups is stored under the joined path: each group's name, then the
	// unit's, with "#}[{@" between them. The brackets of "[Menu]" are part of the name.
	EXPECT_EQ(Lookup(manager, "[Menu]#}[{@File#}[{@Open"), "Ouvrir");
	EXPECT_EQ(Lookup(manager, "Open"), "<absent>");
	// The document lists id 3 before id 1, yet "one" is expected first: the strings come back by
	// ascending id, not in document order.
	std::vector<VString> texts;
	ASSERT_TRUE(manager.GetOrderedStringsOfGroup(VString("Buttons"), texts));
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(S(texts[0]), "one");
	EXPECT_EQ(S(texts[1]), "three");
	VString code;
	// The pair is the group's id and then the unit's id, so (5, 2) reaches "s2" although that
	// group has no resname.
	EXPECT_TRUE(manager.LocalizeStringWithSTRSharpCodes(STRSharpCodes(5, 2), code));
	EXPECT_EQ(S(code), "s2");
	// Group 5 has the ids 1, 2 and 4, and two strings are expected: the run from 1 ends at the
	// missing 3. The vector still holds the two Buttons strings before the call, so adding to it
	// instead of replacing them would give more.
	ASSERT_TRUE(manager.LocalizeGroupOfStringsWithAStrSharpID(5, texts));
	EXPECT_EQ(texts.size(), 2u);

	// The Retain call hands its reference to the caller, and the true argument makes the pointer
	// adopt it without adding another. The arrays read below are reached through this bag, so it
	// must stay alive while they are used.
	VRefPtr<VValueBag> colors(manager.RetainGroupBag(VString("Colors")), true);
	ASSERT_TRUE(colors);
	VBagArray* units = colors->GetElements(StPackedDictionaryKey("trans-unit"));
	ASSERT_NE(units, nullptr);
	ASSERT_EQ(units->GetCount(), 1);
	VString value;
	// GetNth counts from 1. The unit has no target element of its own, so its source text is
	// stored under "target".
	units->GetNth(1)->GetValue(StPackedDictionaryKey("target"), value);
	EXPECT_EQ(S(value), "rouge");
	VBagArray* alts = units->GetNth(1)->GetElements(StPackedDictionaryKey("alt-trans"));
	ASSERT_NE(alts, nullptr);
	// The alternative's target sits in its own nested bag. "carmin" must not overwrite the unit's
	// "rouge", although both elements are called target.
	alts->GetNth(1)->GetValue(StPackedDictionaryKey("target"), value);
	EXPECT_EQ(S(value), "carmin");
	std::vector<VRefPtr<VValueBag>> byType;
	manager.RetainGroupBagsByRestype(VString("palette"), byType);
	ASSERT_EQ(byType.size(), 1u);
	// Pointer equality shows that the search by restype gives out the same bag object as the
	// search by name, not a copy.
	EXPECT_EQ(byType[0].Get(), colors.Get());
}

TEST_F(Localization, InlineMarkupStaysInsideTheTextOfItsUnit)
{
	// The inline elements' character content is part of the text; their tags are not.
	const std::string body =
		"<trans-unit resname=\"Save\"><source>Save <g id=\"1\">all</g> files</source></trans-unit>"
		"<trans-unit resname=\"Count\"><source>x</source><target><ph id=\"1\">%d</ph> fichiers<x id=\"2\"/>"
		" <g id=\"3\">tr<mrk mtype=\"term\">&#232;s</mrk> bien</g>.</target></trans-unit>"
		"<group resname=\"Tips\" restype=\"hints\"><trans-unit id=\"1\" resname=\"tip\"><source>a <g id=\"1\">b</g> c"
		"</source><alt-trans><target>d <g id=\"2\">e</g> f</target></alt-trans></trans-unit>"
		"<trans-unit id=\"2\" resname=\"next\"><source>next</source></trans-unit></group>";
	Write("i.xlf", Xliff("target-language=\"fr\"", body));
	VLocalizationManager manager(Dialect("fr"));
	manager.LoadFile(File("i.xlf").Get(), false);
	EXPECT_EQ(Lookup(manager, "Save"), "Save all files");
	// The pieces add up in document order: "%d", " fichiers", nothing for the empty x element, a
	// space, "tr", the character 232 as the two bytes C3 A8, "s", " bien" and the full stop.
	EXPECT_EQ(Lookup(manager, "Count"), "%d fichiers tr\xC3\xA8s bien.");
	// The unit also holds an alternative reading "d e f". The expected text shows that neither the
	// inline elements nor the alternative leak into it, and the next unit shows that nothing is
	// carried over afterwards.
	EXPECT_EQ(Lookup(manager, "tip"), "a b c");
	EXPECT_EQ(Lookup(manager, "next"), "next");

	// Each unit's bag reaches its group once, in document order, with the whole text.
	VRefPtr<VValueBag> tips(manager.RetainGroupBag(VString("Tips")), true);
	ASSERT_TRUE(tips);
	VBagArray* units = tips->GetElements(StPackedDictionaryKey("trans-unit"));
	ASSERT_NE(units, nullptr);
	ASSERT_EQ(units->GetCount(), 2);
	VString value;
	units->GetNth(1)->GetValue(StPackedDictionaryKey("target"), value);
	EXPECT_EQ(S(value), "a b c");
	units->GetNth(2)->GetValue(StPackedDictionaryKey("target"), value);
	EXPECT_EQ(S(value), "next");
	VBagArray* alts = units->GetNth(1)->GetElements(StPackedDictionaryKey("alt-trans"));
	ASSERT_NE(alts, nullptr);
	ASSERT_EQ(alts->GetCount(), 1);
	alts->GetNth(1)->GetValue(StPackedDictionaryKey("target"), value);
	EXPECT_EQ(S(value), "d e f");
}

// The attributes of inline elements belong to the markup, not to the unit: their ids and
// platform filters leave the unit's codes, bag and filter as the unit's own attributes set them.
TEST_F(Localization, InlineAttributesNeverReachTheUnit)
{
	// Each inline element carries an attribute that would change its unit if it were taken for the
	// unit's own: id 6 and a name in the first, id 9 and a filter that excludes Linux in the
	// second.
	const std::string body =
		"<group id=\"7\" resname=\"G\" restype=\"r\">"
		"<trans-unit id=\"1\" resname=\"one\"><source>a<x id=\"6\" resname=\"inline\"/>b</source></trans-unit>"
		"<trans-unit id=\"2\"><source>s</source><target>c <g id=\"9\" j7:excludeIf=\"linux\">d</g></target>"
		"</trans-unit></group>";
	Write("g.xlf", Xliff("target-language=\"fr\"", body));
	VLocalizationManager manager(Dialect("fr"));
	manager.LoadFile(File("g.xlf").Get(), false);
	struct Case
	{
		int32 fID;
		const char* fText;
	};
	// Ids 1 and 2 belong to units and must be found; 6 and 9 belong to inline elements and must
	// not exist. If the inline filter were applied to the unit, "c d" would be missing on this
	// platform.
	for (const Case& c : {Case{1, "ab"}, Case{2, "c d"}, Case{6, "<absent>"}, Case{9, "<absent>"}})
	{
		VString text("<absent>");
		manager.LocalizeStringWithSTRSharpCodes(STRSharpCodes(7, c.fID), text);
		EXPECT_EQ(S(text), c.fText) << c.fID;
	}
	EXPECT_EQ(Lookup(manager, "one"), "ab");
	EXPECT_EQ(Lookup(manager, "inline"), "<absent>");

	VRefPtr<VValueBag> group(manager.RetainGroupBag(VString("G")), true);
	ASSERT_TRUE(group);
	VBagArray* units = group->GetElements(StPackedDictionaryKey("trans-unit"));
	ASSERT_NE(units, nullptr);
	ASSERT_EQ(units->GetCount(), 2);
	VString value;
	// The bag is checked apart from the lookups because it is a second store of the same
	// attributes and could be wrong while the keys are right.
	units->GetNth(1)->GetValue(StPackedDictionaryKey("id"), value);
	EXPECT_EQ(S(value), "1");
	units->GetNth(1)->GetValue(StPackedDictionaryKey("resname"), value);
	EXPECT_EQ(S(value), "one");
	units->GetNth(2)->GetValue(StPackedDictionaryKey("id"), value);
	EXPECT_EQ(S(value), "2");
	EXPECT_FALSE(units->GetNth(2)->AttributeExists(StPackedDictionaryKey("j7:excludeIf")));
}

// A name that would become a key of a group's, a unit's or an alt-trans's bag holds at most 255
// UTF-8 bytes: a longer one refuses the file, as the bag reader refuses such a document. Nothing
// after it is stored, what was stored before is undone, and nothing ever goes under the empty
// name in its place.
TEST_F(Localization, AttributeNamesLongerThanAKeyRefuseTheFile)
{
	const NamesAroundAKey names;
	const std::string& longest = names.fLongest;
	const std::string& ascii = names.fASCII;
	const std::string& wide = names.fWide;
	// Named units are placed on both sides of the tested group: "early" shows whether earlier
	// entries are undone, while "late" and "later" show whether reading went on.
	const std::string before =
		"<group resname=\"Before\" restype=\"t\">" + Unit("early", "tot") + "</group>";
	const std::string after =
		"<group resname=\"After\" restype=\"t\">" + Unit("late", "tard") + "</group>" + Unit("later", "plus tard");
	struct Case
	{
		std::string fGroup;
		bool fRefused;
	};
	// The first case is the limit that is still accepted. The others put an overlong name on a
	// group (one with two such names, one with a wide name), on a unit and on an alt-trans, the
	// three kinds of element whose attributes become bag keys.
	const Case cases[] = {
		{"<group resname=\"G\" restype=\"t\" " + longest + "=\"v\">" + Unit("u", "x") + "</group>", false},
		{"<group resname=\"G\" restype=\"t\" " + ascii + "=\"1\" " + ascii + "x=\"2\">" + Unit("u", "x") + "</group>", true},
		{"<group resname=\"G\" restype=\"t\" " + wide + "=\"v\">" + Unit("u", "x") + "</group>", true},
		{"<group resname=\"G\" restype=\"t\">" + Unit("u", "x", (ascii + "=\"v\"").c_str()) + "</group>", true},
		{"<group resname=\"G\" restype=\"t\"><trans-unit resname=\"u\"><source>s</source><alt-trans " + wide +
			 "=\"v\"><target>a</target></alt-trans></trans-unit></group>",
		 true},
	};
	for (const Case& c : cases)
	{
		Write("n.xlf", Xliff("target-language=\"fr\"", before + c.fGroup + after));
		VLocalizationManager manager(Dialect("fr"));
		// The context must be in place before the load so that it collects the errors raised
		// there. A refused file has to leave exactly one code, and an accepted one none.
		StErrorContextInstaller context;
		EXPECT_EQ(manager.LoadFile(File("n.xlf").Get(), false), c.fRefused ? kXMLErrParse : VE_OK);
		const std::string label = c.fGroup.substr(0, 60);
		EXPECT_EQ(Codes(context), c.fRefused ? std::vector<VError>{kXMLErrParse} : std::vector<VError>{}) << label;
		EXPECT_EQ(Lookup(manager, "early"), c.fRefused ? "<absent>" : "tot") << label;
		EXPECT_EQ(Lookup(manager, "late"), c.fRefused ? "<absent>" : "tard") << label;
		EXPECT_EQ(Lookup(manager, "later"), c.fRefused ? "<absent>" : "plus tard") << label;
		for (const char* name : {"Before", "G", "After"})
		{
			VRefPtr<VValueBag> group(manager.RetainGroupBag(VString(name)), true);
			EXPECT_EQ(bool(group), !c.fRefused) << label << " " << name;
			// A refused file leaves no group bag, so the pointer is null in those cases and must
			// not be dereferenced.
			if (group)
			{
				EXPECT_FALSE(HoldsEmptyName(*group)) << label << " " << name;
			}
		}
		if (!c.fRefused)
		{
			VRefPtr<VValueBag> group(manager.RetainGroupBag(VString("G")), true);
			VString value;
			// The longest accepted name has to work as a lookup key too, which shows that it was
			// stored whole and not shortened.
			EXPECT_TRUE(group && group->GetValue(StPackedDictionaryKey(V(longest)), value) && S(value) == "v");
		}
	}
}

// An XLIFF file that stops half way (not well-formed here) changes nothing of what the manager
// held: not the keys, groups, numeric codes and group bags it added, nor those it replaced.
TEST_F(Localization, AFileThatFailsToParseChangesNothing)
{
	Write("good.xlf", Xliff("target-language=\"fr\"",
							Unit("Hello", "bonjour") + "<group resname=\"Buttons\"><trans-unit id=\"1\"><source>one</source>"
													   "</trans-unit></group>"));
	// The broken tag comes last, so everything before it has already been read when parsing fails.
	// The content covers each kind of change: a replaced key, a new key, a replaced and an added
	// unit in a known group, a numeric group and a group bag.
	const std::string bad =
		Unit("Hello", "salut") + Unit("Added", "ajout") +
		"<group resname=\"Buttons\"><trans-unit id=\"1\"><source>un</source></trans-unit><trans-unit id=\"7\">"
		"<source>sept</source></trans-unit></group>"
		"<group id=\"5\"><trans-unit id=\"1\"><source>s1</source></trans-unit></group>"
		"<group resname=\"Colors\" restype=\"palette\">" + Unit("red", "rouge") + "</group><open>";
	Write("bad.xlf", Xliff("target-language=\"fr\"", bad));
	VLocalizationManager manager(Dialect("fr"));
	ASSERT_EQ(manager.LoadFile(File("good.xlf").Get(), false), VE_OK);
	// The text is read before the failing load and compared afterwards, so the check is about what
	// the manager held, not about a fixed string.
	const std::string hello = Lookup(manager, "Hello");
	StErrorContextInstaller context;
	manager.LoadFile(File("bad.xlf").Get(), false);
	EXPECT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
	EXPECT_EQ(Lookup(manager, "Hello"), hello);
	EXPECT_EQ(Lookup(manager, "Added"), "<absent>");
	std::vector<VString> texts;
	ASSERT_TRUE(manager.GetOrderedStringsOfGroup(VString("Buttons"), texts));
	// A size of 1 shows that the added id 7 is gone, and "one" instead of "un" shows that the
	// replaced id 1 has its old text back.
	ASSERT_EQ(texts.size(), 1u);
	EXPECT_EQ(S(texts[0]), "one");
	VString code;
	EXPECT_FALSE(manager.LocalizeStringWithSTRSharpCodes(STRSharpCodes(5, 1), code));
	EXPECT_FALSE(VRefPtr<VValueBag>(manager.RetainGroupBag(VString("Colors")), true));
	std::vector<VRefPtr<VValueBag>> byType;
	manager.RetainGroupBagsByRestype(VString("palette"), byType);
	EXPECT_TRUE(byType.empty());
}

// A file that is not well-formed keeps nothing and says so: the one file loaded and its reading
// answer the parse error, on its own and in a folder scan, which goes on to the next file and
// answers 0. A file the user may not read is still passed over with 0.
TEST_F(Localization, AMalformedFileAnswersItsParseError)
{
	const std::string whole = Xliff("target-language=\"fr\"", Unit("K", "v"));
	struct Case
	{
		const char* fName;
		std::string fBytes;
	};
	// In the first two cases the unit K is complete before the error, so its absence shows that
	// entries already read are dropped. "K = v" looks like a strings-file line, but in a file
	// named .xlf it answers the parse error.
	const Case cases[] = {
		{"unclosed element", whole.substr(0, whole.size() - std::string("</xliff>").size())},
		{"mismatched end tag", Xliff("target-language=\"fr\"", Unit("K", "v") + "<note></nota>")},
		{"not XML", "K = v"},
		{"empty", ""},
	};
	for (const Case& c : cases)
	{
		Write("bad.xlf", c.fBytes);
		VLocalizationManager manager(Dialect("fr"));
		StErrorContextInstaller context;
		EXPECT_EQ(manager.LoadFile(File("bad.xlf").Get(), false), kXMLErrFatal) << c.fName;
		// Analysing goes through its own entry point and has to answer the same code as loading.
		EXPECT_EQ(manager.AnalyzeXLIFFFile(File("bad.xlf").Get(), false), kXMLErrFatal) << c.fName;
		EXPECT_EQ(Lookup(manager, "K"), "<absent>") << c.fName;
	}

	Write("scan/a.xlf", Xliff("target-language=\"fr\"", "<open>"));
	Write("scan/b.xlf", Xliff("target-language=\"fr\"", Unit("B", "b")));
	VLocalizationManager manager(Dialect("fr"));
	{
		// The scan answers VE_OK although a.xlf is broken, so the only sign that it went on is
		// that B from the other file can be looked up.
		StErrorContextInstaller context;
		EXPECT_EQ(manager.ScanAndLoadFolder(Folder("scan").Get(), false), VE_OK);
	}
	EXPECT_EQ(Lookup(manager, "B"), "b");

	// Not readable by that user, in a folder the user can reach.
	Write("locked.xlf", whole);
	// The other user needs search permission on the test's folder to reach the file; without it
	// the test would fail on the path and not on the file's own mode.
	ASSERT_EQ(::chmod(fRoot.c_str(), 0755), 0);
	ASSERT_EQ(::chmod(Path("locked.xlf").c_str(), 0), 0);
	// Mode 0 does not stop a process running as root, so the load has to run under another user.
	// The file holds a valid K, which makes "<absent>" proof that it was not read.
	const int unreadable = platformtest::RunAsUser(65534, [this] {
		VLocalizationManager other(Dialect("fr"));
		StErrorContextInstaller context;
		if (other.LoadFile(File("locked.xlf").Get(), false) != VE_OK)
			return 1;
		return Lookup(other, "K") == "<absent>" ? 0 : 2;
	});
	EXPECT_EQ(unreadable, 0) << "1: another answer than 0; 2: the file was read";
}

TEST_F(Localization, TargetSourceAndPlatformFilters)
{
	// The names state the filter, not the outcome: "Other" asks for a platform that is not known
	// and is still kept. The j7 prefix is not declared in the document, so reading must accept
	// attributes with an undeclared prefix.
	const std::string body = Unit("Empty", "") + Unit("NoMac", "x", "j7:excludeIf=\"MAC\"") +
							 Unit("NotLinux", "x", "j7:excludeIf=\"Linux\"") +
							 Unit("WinOnly", "x", "j7:includeIf=\"win\"") + Unit("OnLinux", "x", "j7:includeIf=\"win linux\"") +
							 Unit("Other", "x", "j7:includeIf=\"amiga\"") +
							 "<trans-unit resname=\"Src\"><source>only source</source></trans-unit>";
	Write("p.xlf", Xliff("target-language=\"en-US\"", body));
	VLocalizationManager manager(DC_ENGLISH_US);
	manager.LoadFile(File("p.xlf").Get(), false);
	// An empty target element stores the source.
	EXPECT_EQ(Lookup(manager, "Empty"), "src");
	EXPECT_EQ(Lookup(manager, "Src"), "only source");
	// This platform is "linux".
	EXPECT_EQ(Lookup(manager, "NoMac"), "x");
	// The filter says "Linux" with a capital, so platform names are compared without regard to
	// case.
	EXPECT_EQ(Lookup(manager, "NotLinux"), "<absent>");
	EXPECT_EQ(Lookup(manager, "WinOnly"), "<absent>");
	// A filter value may list several platforms separated by spaces, and one match is enough to
	// include the unit.
	EXPECT_EQ(Lookup(manager, "OnLinux"), "x");
	EXPECT_EQ(Lookup(manager, "Other"), "x");
}

TEST_F(Localization, StringsFileLines)
{
	// The file opens with a UTF-8 byte order mark, which must not become part of the first key. In
	// the last line the closing quote stands where the semicolon should be and is dropped in its
	// place; taking off the outer pair then costs the "t", which leaves "cu".
	Write("Localizable.strings", "\xEF\xBB\xBF\"Quoted\" = \"Text\";\n  Plain = bare ;\n\"Eq\" = \"a=b\";\n/* note */\n\"NoSemi\" = \"cut\"\n");
	VLocalizationManager manager(DC_ENGLISH_US);
	// This code is an answer about the file's kind, not a failure: the entries are loaded all the
	// same, as the lookups below show.
	EXPECT_EQ(manager.LoadFile(File("Localizable.strings").Get(), false), VE_FILE_NOT_XLIFF);
	EXPECT_EQ(Lookup(manager, "Quoted"), "Text");
	EXPECT_EQ(Lookup(manager, "Plain"), "bare");
	// The value contains a second equals sign, and such a line is not stored at all.
	EXPECT_EQ(Lookup(manager, "Eq"), "<absent>");
	// The last unit is dropped whatever it is.
	EXPECT_EQ(Lookup(manager, "NoSemi"), "cu");
}

TEST_F(Localization, UpdateCheckWatchesXLIFFFilesOnly)
{
	Write("res/a.xlf", Xliff("target-language=\"en-US\"", Unit("K", "old")));
	VLocalizationManager manager(DC_ENGLISH_US);
	ASSERT_EQ(manager.ScanAndLoadFolder(Folder("res").Get(), false), VE_OK);
	EXPECT_FALSE(manager.DoesNeedAnUpdate());

	// A new strings file in the watched folder must not count as a change.
	Write("res/new.strings", "\"S\" = \"s\";\n");
	EXPECT_FALSE(manager.DoesNeedAnUpdate());

	Write("res/a.xlf", Xliff("target-language=\"en-US\"", Unit("K", "new")));
	// The rewrite may fall within the same timestamp tick as the first write, so the times are set
	// far ahead. The two entries are the access and the modification time, each in seconds and
	// nanoseconds.
	const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
	ASSERT_EQ(::utimensat(AT_FDCWD, Path("res/a.xlf").c_str(), later, 0), 0);
	EXPECT_TRUE(manager.DoesNeedAnUpdate());
	// The check that answers true also takes note of the new state, so asking again answers false
	// although nothing has been reloaded yet.
	EXPECT_FALSE(manager.DoesNeedAnUpdate());

	// The earlier change to a.xlf has already been reported, so a new file is needed to make an
	// update due again. The update then reloads both files: K becomes "new" and B appears.
	Write("res/b.xlf", Xliff("target-language=\"en-US\"", Unit("B", "b")));
	EXPECT_TRUE(manager.UpdateIfNeeded());
	EXPECT_EQ(Lookup(manager, "K"), "new");
	EXPECT_EQ(Lookup(manager, "B"), "b");
}

TEST(PlatformTag, KnownPlatformsDecide)
{
	// With fInclude true the value lists the platforms to keep, with false those to leave out.
	// "win mac" as an include list excludes on Linux, while "beos" names no known platform and so
	// decides nothing.
	struct Case
	{
		const char* fValue;
		bool fInclude;
		bool fExcluded;
	} cases[] = {{"mac", false, false}, {"LINUX", false, true}, {"win mac", true, true},
				 {"linux", true, false}, {"beos", true, false},	 {"", true, false}};
	for (const Case& c : cases)
	{
		// The flag starts as false, so a case that expects false also holds when the call leaves
		// it unwritten.
		bool excluded = false;
		CheckPlatformTag(VString(c.fValue), c.fInclude, &excluded);
		EXPECT_EQ(excluded, c.fExcluded) << c.fValue;
	}
}

} // namespace
