// URLs: parts, network locations and ports, percent forms, file URLs, parents and path styles.
#include <memory>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "VURL.h"

using namespace plim;
using namespace filetest;

namespace
{

// Reads one part through _GetPart and hands it back as a plain string, so a part that is absent
// compares equal to "".
std::string Part(const VURL& inURL, EURLParts inPart)
{
	VString text;
	inURL._GetPart(text, inPart);
	return S(text);
}

TEST(URL, ParsesTheSixParts)
{
	// The slash after the location separates the two parts and belongs to neither, so the path is
	// d/f and not /d/f.
	VURL url(V("s://n/d/f;t?x#g"), false);
	EXPECT_TRUE(url.IsParsed());
	EXPECT_EQ(Part(url, e_Scheme), "s");
	EXPECT_EQ(Part(url, e_NetLoc), "n");
	EXPECT_EQ(Part(url, e_Path), "d/f");
	EXPECT_EQ(Part(url, e_Params), "t");
	EXPECT_EQ(Part(url, e_Query), "x");
	EXPECT_EQ(Part(url, e_Fragment), "g");
	VString text;
	// The resource specifier is what follows the path, with the separators kept.
	url.GetResourceSpecifier(text, false);
	EXPECT_EQ(S(text), ";t?x#g");

	// The parameters may also come after the query: the ';' ends the query, so q and r are still
	// told apart.
	VURL query(V("s://n/p?q;r#f"), false);
	EXPECT_EQ(Part(query, e_Query), "q");
	EXPECT_EQ(Part(query, e_Params), "r");
	EXPECT_EQ(Part(query, e_Fragment), "f");

	EXPECT_FALSE(VURL(V("s://n"), false).IsParsed());
	// A "://" after a '/' or ':' is no scheme separator: the whole text is a path.
	VURL noScheme(V("a/b://c"), false);
	EXPECT_FALSE(noScheme.IsParsed());
	EXPECT_EQ(Part(noScheme, e_Scheme), "");
	EXPECT_EQ(Part(noScheme, e_Path), "a/b://c");
}

TEST(URL, NetworkLocationAndPorts)
{
	VString user, password, host, port;
	// The brackets keep the colons of an IPv6 address from being taken for the port separator, and
	// they are not part of the host returned.
	VURL::ParseNetLocation(V("bob:secret@[fe80::1]:8443"), &user, &password, &host, &port);
	EXPECT_EQ(S(user), "bob");
	EXPECT_EQ(S(password), "secret");
	EXPECT_EQ(S(host), "fe80::1");
	EXPECT_EQ(S(port), "8443");
	// The same strings are passed again, so the empty port shows that a call clears the 8443 left
	// by the one before.
	VURL::ParseNetLocation(V("[::1]"), &user, &password, &host, &port);
	EXPECT_EQ(S(host), "::1");
	EXPECT_EQ(S(port), "");
	VURL::ParseNetLocation(V("example.org:80"), &user, &password, &host, &port);
	EXPECT_EQ(S(user), "");
	EXPECT_EQ(S(host), "example.org");
	EXPECT_EQ(S(port), "80");

	// GetPortNumber has three kinds of answer: the number, 0 when the URL names no port, and -1
	// when the port text is refused.
	struct Case
	{
		const char* fURL;
		int32 fPort;
	} cases[] = {
	    {"s://n:8080/", 8080}, {"s://n/", 0}, {"s://n:65535/", 65535},
	    // Ports are 16-bit: 65536 and above are refused, and so is a space.
	    {"s://n:65536/", -1}, {"s://n:70000/", -1}, {"s://n:80 80/", -1},
	};
	for (const auto& c : cases)
		EXPECT_EQ(VURL(V(c.fURL), false).GetPortNumber(), c.fPort) << c.fURL;
}

TEST(URL, PercentForms)
{
	// The last flag decides about brackets: when set they become %5B and %5D, when clear they
	// stay. The space is escaped either way.
	VString text(V("a b[1]"));
	VURL::Encode(text, false, false, true);
	EXPECT_EQ(S(text), "a%20b%5B1%5D");
	text = V("a b[1]");
	VURL::Encode(text, false, false, false);
	EXPECT_EQ(S(text), "a%20b[1]");
	// Line ends are brought to a single CR before escaping, so LF alone and CR LF both give one
	// %0D. The accented letter is escaped as its two UTF-8 bytes, C3 and A9.
	text = V("x\ny\r\nz\u00E9");
	VURL::Encode(text, false, false, true);
	EXPECT_EQ(S(text), "x%0Dy%0Dz%C3%A9");

	// The texts urllib.parse.unquote gives, but for a lone byte, which is read as ISO-8859-1
	// (unquote gives U+FFFD): an escape is '%' and two hexadecimal digits, anything else stays.
	struct Case
	{
		const char* fIn;
		const char* fOut;
	} cases[] = {
	    {"caf%C3%A9", "caf\u00E9"}, {"caf%E9", "caf\u00E9"}, {"%41%42", "AB"},  {"%2f%2F", "//"},
	    {"100%", "100%"},           {"a%2", "a%2"},           {"a%", "a%"},      {"%", "%"},
	    {"a%ZZb", "a%ZZb"},         {"a%zzb", "a%zzb"},       {"a%G1b", "a%G1b"}, {"a%4Gb", "a%4Gb"},
	    {"a%-1b", "a%-1b"},         {"%4%41", "%4A"},         {"%%41", "%A"},    {"a%%", "a%%"},
	    {"a%%x", "a%%x"},           {"%C3%A9%", "\u00E9%"},   {"%C3%A9%4", "\u00E9%4"},
	};
	for (const auto& c : cases)
	{
		// Decoding is a single pass. In "%4%41" the first '%' is followed by "4%", which is no
		// pair of digits, so it stays; then %41 gives A. The result "%4A" now looks like an escape
		// but must not be decoded again.
		VString decoded(V(c.fIn));
		VURL::Decode(decoded);
		EXPECT_EQ(S(decoded), c.fOut) << c.fIn;
	}

	// The true flag says that the text is already escaped. The URL then holds the decoded form,
	// and escapes appear again only when a getter is asked to encode.
	VURL encoded(V("s://n/a%20b"), true);
	VString out;
	encoded._GetAbsoluteURL(out);
	EXPECT_EQ(S(out), "s://n/a b");
	encoded.GetAbsoluteURL(out, true);
	EXPECT_EQ(S(out), "s://n/a%20b");
	encoded.GetPath(out, eURL_POSIX_STYLE, false);
	EXPECT_EQ(S(out), "a b");
}

TEST(URL, RebuildsWithoutSchemeSeparatorWhenThereIsNoScheme)
{
	// Without a scheme the rebuilt text must not gain a "://" in front, while the '?' before the
	// query still has to be put back.
	VURL url(V("dir/a b?q"), false);
	VString out;
	url.GetAbsoluteURL(out, true);
	EXPECT_EQ(S(out), "dir/a%20b?q");
	VURL withScheme(V("s://n/a b"), false);
	withScheme.GetAbsoluteURL(out, true);
	EXPECT_EQ(S(out), "s://n/a%20b");
}

class URLFiles : public FakeDataVolume
{
};

TEST_F(URLFiles, FileURLsOfPathsAndBack)
{
	MakeFolder("x");
	VFilePath folder(Text(Path("x/")), FilePathStyle_Posix);
	VURL url(folder);
	VString text;
	url.GetAbsoluteURL(text, false);
	// The path brings its own leading slash, so the text has three slashes in a row and the
	// location between them is empty.
	EXPECT_EQ(S(text), "file://" + Path("x/"));
	EXPECT_TRUE(url.IsParsed());
	EXPECT_EQ(Part(url, e_NetLoc), "");
	// The leading slash counts as the separator after the location, so it is cut from the expected
	// path.
	EXPECT_EQ(Part(url, e_Path), Path("x/").substr(1));
	VFilePath back;
	EXPECT_TRUE(url.GetFilePath(back));
	EXPECT_EQ(NativeOf(back), NativeOf(folder));

	VFilePath onData;
	// The location localhost means this machine and is accepted just as an empty one is.
	EXPECT_TRUE(VURL(Text("file://localhost" + Path("vol/f.txt")), false).GetFilePath(onData));
	EXPECT_EQ(NativeOf(onData), "Data:f.txt");
	// The scheme is matched without regard to case, and %20 becomes a space because the text is
	// passed as encoded.
	EXPECT_TRUE(VURL(Text("FILE:///" + Path("vol/f%20g.txt").substr(1)), true).GetFilePath(onData));
	EXPECT_EQ(NativeOf(onData), "Data:f g.txt");

	// Another scheme, or a file URL that names another machine, gives no local path.
	VFilePath none(V("Data:keep"), FilePathStyle_Native);
	EXPECT_FALSE(VURL(V("s://n/x"), false).GetFilePath(none));
	EXPECT_TRUE(none.IsEmpty());
	// A failed conversion also empties the path it was given. It is filled again so that the next
	// check cannot pass on what the first failure left.
	none.FromFullPath(V("Data:keep"));
	EXPECT_FALSE(VURL(V("file://otherhost/etc/passwd"), false).GetFilePath(none));
	EXPECT_TRUE(none.IsEmpty());
}

TEST(URL, ParentsSubFoldersAndParts)
{
	EXPECT_TRUE(VURL(V("s://n/"), false).IsRoot());
	// The first folder below the location counts as a root just like the bare location, which is
	// why ToParent refuses to leave it further down.
	EXPECT_TRUE(VURL(V("s://n/a/"), false).IsRoot());
	EXPECT_FALSE(VURL(V("s://n/a/b"), false).IsRoot());

	VURL url(V("s://n/a/b/c"), false);
	// Going up drops the last name but keeps the slash before it: a/b/c becomes a/b/.
	EXPECT_TRUE(url.ToParent());
	VString text;
	url.GetAbsoluteURL(text, false);
	EXPECT_EQ(S(text), "s://n/a/b/");
	// The name is added without a closing slash. The URL then no longer ends as a folder, so the
	// next step down is refused and d stays the last component.
	EXPECT_TRUE(url.ToSubFolder(V("d")));
	url.GetAbsoluteURL(text, false);
	EXPECT_EQ(S(text), "s://n/a/b/d");
	EXPECT_FALSE(url.ToSubFolder(V("e")));
	url.GetLastPathComponent(text, false);
	EXPECT_EQ(S(text), "d");

	VURL root(V("s://n/a/"), false);
	EXPECT_FALSE(root.ToParent());
	EXPECT_EQ(root.RetainParent(), nullptr);

	VURL unparsed(V("s://n"), false);
	// Setting a part of a URL that did not parse leaves its text alone.
	unparsed.SetQuery(V("q"), false);
	unparsed.GetAbsoluteURL(text, false);
	EXPECT_EQ(S(text), "s://n");

	VURL parts(V("s://n/p"), false);
	// The query is passed as encoded and held decoded, so it reads back with a space or with %20
	// depending on the getter's flag.
	parts.SetQuery(V("a%20b"), true);
	parts.SetFragment(V("f"), false);
	parts.GetAbsoluteURL(text, false);
	EXPECT_EQ(S(text), "s://n/p?a b#f");
	parts.GetRelativeURL(text, true);
	EXPECT_EQ(S(text), "s://n/p?a%20b#f");
}

// Climbing to the parents ends: each true answer changes the URL, and a URL whose text does
// not parse (no scheme, or nothing after the network location) or has no parent answers false
// and stays as it was.
TEST(URL, ParentsEndAndEachStepChangesTheURL)
{
	const struct
	{
		const char* fURL;
		bool fEncoded;
		// The texts expected after each successful ToParent, in order; an empty list means that
		// the first call already answers false.
		std::vector<std::string> fParents;
	} cases[] = {
		{"s://n/a/b/c", false, {"s://n/a/b/", "s://n/a/"}},
		{"s:///a/b", false, {"s:///a/"}},
		{"s://n/a//", false, {"s://n/a/"}},
		{"s://n/a/b?q/r#f/g", false, {"s://n/a/?q/r#f/g"}},
		{"s://n/a%2Fb/c", true, {"s://n/a/b/", "s://n/a/"}},
		{"file:///tmp/x/y", false, {"file:///tmp/x/", "file:///tmp/"}},
		{"a/b", false, {}},
		{"a/b/c/", false, {}},
		{"/:x", false, {}},
		{"/a/b", false, {}},
		{"s://n", false, {}},
		{"s://n/", false, {}},
		{"s://n/a", false, {}},
		{"s://n/a;p/b", false, {}},
		{"", false, {}},
	};
	// Slashes in a query or fragment do not count as path separators, so ?q/r#f/g survives the
	// climb. An escaped %2F in encoded text does count, since it is decoded first: a%2Fb/c climbs
	// as a/b/c would.
	for (const auto& c : cases)
	{
		VURL url(V(c.fURL), c.fEncoded);
		VString before;
		url.GetAbsoluteURL(before, true);
		std::vector<std::string> parents;
		// The limit of 20 ends the loop should ToParent go on answering true; the longest list
		// expected has two entries, so the comparison then fails instead of the test hanging.
		while (parents.size() < 20 && url.ToParent())
		{
			VString text;
			url.GetAbsoluteURL(text, false);
			parents.push_back(S(text));
		}
		EXPECT_EQ(parents, c.fParents) << c.fURL;
		if (c.fParents.empty())
		{
			VString after;
			url.GetAbsoluteURL(after, true);
			EXPECT_EQ(S(after), S(before)) << c.fURL;
			// RetainParent gives the caller an object to delete, so the result is held in a
			// unique_ptr.
			const std::unique_ptr<VURL> parent(url.RetainParent());
			EXPECT_EQ(parent, nullptr) << c.fURL;
		}
	}
}

TEST(URL, PathStyleConversions)
{
	// In HFS style an empty name between colons means one step up, so a/../b becomes a::b, and
	// "./" simply disappears. A '/' inside an HFS name and a ':' inside a POSIX name stand for
	// each other, as in n/a:b and n:a/b.
	struct Case
	{
		const char* fIn;
		EURLPathStyle fFrom;
		EURLPathStyle fTo;
		bool fRelative;
		const char* fOut;
	} cases[] = {
	    {"a/b/", eURL_POSIX_STYLE, eURL_WIN_STYLE, false, "a\\b\\"},
	    {"a\\b", eURL_WIN_STYLE, eURL_POSIX_STYLE, false, "a/b"},
	    {"a/b", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a:b"},
	    {"./x", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "x"},
	    {"../x", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, ":x"},
	    {"a/../b", eURL_POSIX_STYLE, eURL_HFS_STYLE, true, "a::b"},
	    // A text that does not begin with '/' follows the relative rules whatever the flag says.
	    {"a/b/", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, "a:b:"},
	    {"./x", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, "x"},
	    {"../x", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, ":x"},
	    {"a/../b", eURL_POSIX_STYLE, eURL_HFS_STYLE, false, "a::b"},
	    {"a:b:", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a/b/"},
	    {"a::b", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "a/../b"},
	    {"n/a:b", eURL_HFS_STYLE, eURL_POSIX_STYLE, true, "n:a/b"},
	};
	for (const auto& c : cases)
	{
		VString text(V(c.fIn));
		VURL::Convert(text, c.fFrom, c.fTo, c.fRelative);
		EXPECT_EQ(S(text), c.fOut) << c.fIn;
	}
}

} // namespace
