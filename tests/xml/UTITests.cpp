// Type identifiers read from property-list declarations: linking, conformance and look-ups.
#include "VFile.h"
#include "VFileKind.h"
#include "VUTIManager.h"
#include "VXMLParser.h"
#include "XMLTestSupport.h"

using namespace plim;
using namespace xmltest;

namespace
{

// Checks how a type manager turns property-list declarations into linked types, and how those
// types answer searches and conformance questions. The first fixture writes this list to a
// temporary folder and loads it into a fresh manager before its tests run, so they share the types
// declared here. Their look-ups start from a file extension and then follow the links from child
// to parent. The ring test loads a list of its own into its own manager, and the last test links
// types by hand without any file.
const char kDeclarations[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleName</key><string>Test</string>
<KEY>UTExportedTypeDeclarations</KEY>
<array>
	<dict>
		<key>UTTypeIdentifier</key><string>com.acme.<!-- split -->photo</string>
		<key>UTTypeDescription</key><string>Acme photo</string>
		<key>UTTypeConformsTo</key><array><string>public.image</string><string>com.acme.never</string></array>
		<key>UTTypeTagSpecification</key>
		<dict>
			<key>public.filename-extension</key><array><string>aph</string><string>APHX</string></array>
			<key>public.mime-type</key><string>image/x-acme</string>
		</dict>
	</dict>
	<dict>
		<key>UTTypeDescription</key><string>no identifier</string>
	</dict>
	<dict>
		<key>UTTypeIdentifier</key><string>COM.ACME.PHOTO</string>
	</dict>
	<dict>
		<key>UTTypeIdentifier</key><string>public.image</string>
		<key>UTTypeTagSpecification</key>
		<dict><key>public.filename-extension</key><string>img</string></dict>
	</dict>
	<dict>
		<key>UTTypeIdentifier</key><string>com.other.image</string>
		<key>UTTypeTagSpecification</key>
		<dict><key>public.filename-extension</key><string>img</string></dict>
	</dict>
</array>
</dict></plist>)";

class UTIDeclarations : public TempFolder
{
protected:
	void SetUp() override
	{
		TempFolder::SetUp();
		Write("types.plist", kDeclarations);
		fManager = new VUTIManager;
		VRefPtr<VFile> file(new VFile(V(Path("types.plist")), FilePathStyle_Posix), true);
		// A fatal failure here makes the framework skip the test body but still run TearDown, so
		// fManager has to be set before this point.
		ASSERT_TRUE(fManager->LoadXMLFile(file.Get()));
	}
	void TearDown() override
	{
		fManager->Release();
		TempFolder::TearDown();
	}

	// Looks up the best type for an extension, optionally only among types that conform to
	// inConformingTo. The result is null when nothing matches. The manager hands over a reference,
	// which the returned pointer takes on and later releases.
	VRefPtr<VUTI> Preferred(const char* inExtension, const char* inConformingTo = "")
	{
		return VRefPtr<VUTI>(fManager->UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension7J,
																			VString(inExtension), VString(inConformingTo)),
							 true);
	}

	// Owned by the fixture: SetUp creates it and TearDown gives up that reference with Release.
	VUTIManager* fManager = nullptr;
};

TEST_F(UTIDeclarations, ReadsDeclarationsAndLinksThem)
{
	// The declaration without identifier and the case-only duplicate are not registered.
	EXPECT_EQ(fManager->GetUTIsCount(), 3);
	// The list declares "aph" in small letters, so this also checks that extensions match whatever
	// their case.
	VRefPtr<VUTI> photo = Preferred("APH");
	ASSERT_TRUE(photo);
	// An XML comment cuts this identifier in two in the list, so the text on both sides must be
	// joined. The capitals of the later duplicate must not replace this spelling either.
	EXPECT_EQ(S(photo->GetIdentifier()), "com.acme.photo");
	EXPECT_EQ(S(photo->GetDescription()), "Acme photo");
	// The MIME type is declared as a bare string and the extensions as an array; both forms are
	// accepted.
	EXPECT_EQ(photo->GetMIMETypesVector().size(), 1u);
	// Declared later in the file, public.image became a real parent; the undeclared one stays a
	// placeholder that no search uses.
	EXPECT_TRUE(photo->ConformsToIdentifier(V("public.image")));
	EXPECT_FALSE(photo->ConformsToIdentifier(V("com.acme.never")));
	std::vector<VString> extensions;
	photo->GetAllExtensionsVector(extensions);
	// The type's own extensions come first, then those of its ancestors: aph and APHX from the
	// photo, then img from public.image.
	ASSERT_EQ(extensions.size(), 3u);
	EXPECT_EQ(S(extensions[2]), "img");
}

// A declaration file that stops half way (not well-formed here) registers none of its types,
// not even those declared whole before the fault, and the types already known stay as they were.
TEST_F(UTIDeclarations, AFileThatFailsToParseRegistersNothing)
{
	// The open element is never closed, so the closing array tag is a mismatch. By then
	// com.acme.whole has been read completely.
	Write("broken.plist", R"(<plist version="1.0"><dict><key>UTExportedTypeDeclarations</key><array>
	<dict><key>UTTypeIdentifier</key><string>com.acme.whole</string>
	<key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key><string>aph</string></dict></dict>
	<dict><key>UTTypeIdentifier</key><string>com.acme.half</string><open>
</array></dict></plist>)");
	VRefPtr<VFile> file(new VFile(V(Path("broken.plist")), FilePathStyle_Posix), true);
	StErrorContextInstaller context;
	// The load answers true although the parse failed, so only the error context tells the caller
	// about it.
	EXPECT_TRUE(fManager->LoadXMLFile(file.Get()));
	EXPECT_EQ(Codes(context), std::vector<VError>{kXMLErrFatal});
	EXPECT_EQ(fManager->GetUTIsCount(), 3);
	// The rejected com.acme.whole also claims "aph", so it would compete for this look-up had it
	// been registered.
	VRefPtr<VUTI> photo = Preferred("aph");
	ASSERT_TRUE(photo);
	EXPECT_EQ(S(photo->GetIdentifier()), "com.acme.photo");
}

TEST_F(UTIDeclarations, LookUpByExtensionPrefersPublicAndParents)
{
	// Two types have "img": the public one wins.
	VRefPtr<VUTI> image = Preferred("img");
	ASSERT_TRUE(image);
	EXPECT_EQ(S(image->GetIdentifier()), "public.image");
	// Only public.image and com.other.image declare "img", and neither conforms to the photo. That
	// the photo inherits the extension from its parent does not make it an answer here.
	EXPECT_FALSE(Preferred("img", "com.acme.photo"));
	EXPECT_FALSE(Preferred("nothing"));

	std::unique_ptr<std::vector<VUTI*>> all(
		fManager->UTTypeCreateAllIdentifiersForTag(kUTTagClassFilenameExtension7J, V("img"), VString()));
	ASSERT_TRUE(all);
	// The photo conforms through its parent, so all three types answer.
	EXPECT_EQ(all->size(), 3u);
	// The unique_ptr frees only the vector; every entry carries a reference that must be released
	// by hand.
	for (VUTI* type : *all)
		type->Release();
}

TEST_F(UTIDeclarations, FileConformanceAndFileKinds)
{
	Write("pic.aph", "x");
	VRefPtr<VFile> file(new VFile(V(Path("pic.aph")), FilePathStyle_Posix), true);
	EXPECT_TRUE(fManager->UTTypeConformsTo(file.Get(), V("public.image")));
	// Sharing the "img" extension with public.image creates no link, so the photo does not conform
	// to this type.
	EXPECT_FALSE(fManager->UTTypeConformsTo(file.Get(), V("com.other.image")));

	// The fixture's manager is not passed in, so this checks that types loaded into it can also be
	// reached through the shared file kind manager.
	VRefPtr<VFileKind> kind(VFileKindManager::Get()->RetainFileKind(V("com.acme.photo")), true);
	ASSERT_TRUE(kind);
	EXPECT_TRUE(file->ConformsTo(V("com.acme.photo")));
}

} // namespace

namespace
{

// Declarations that conform to each other in a ring: the link that would close the ring is
// refused, so every search ends. Types are linked in identifier order, so the last one in that
// order keeps its placeholder.
TEST_F(TempFolder, ConformanceRingsAreBrokenWhenRead)
{
	// Builds one declaration with a single parent. Each type gets an extension of its own, because
	// the test fetches types back by extension.
	auto declaration = [](const char* inID, const char* inParent, const char* inExtension) {
		return std::string("<dict><key>UTTypeIdentifier</key><string>") + inID +
			   "</string><key>UTTypeConformsTo</key><array><string>" + inParent +
			   "</string></array><key>UTTypeTagSpecification</key><dict><key>public.filename-extension</key><string>" +
			   inExtension + "</string></dict></dict>";
	};
	Write("ring.plist", "<plist><dict><key>UTExportedTypeDeclarations</key><array>" + declaration("t.a", "t.b", "ea") +
							declaration("t.b", "t.a", "eb") + declaration("t.x", "t.y", "ex") +
							declaration("t.y", "t.z", "ey") + declaration("t.z", "t.x", "ez") + "</array></dict></plist>");
	VRefPtr<VUTIManager> manager(new VUTIManager, true);
	VRefPtr<VFile> file(new VFile(V(Path("ring.plist")), FilePathStyle_Posix), true);
	ASSERT_TRUE(manager->LoadXMLFile(file.Get()));
	ASSERT_EQ(manager->GetUTIsCount(), 5);
	auto type = [&](const char* inExtension) {
		return VRefPtr<VUTI>(manager->UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension7J,
																			  V(inExtension), VString()),
							 true);
	};
	VRefPtr<VUTI> a = type("ea"), b = type("eb"), x = type("ex"), y = type("ey"), z = type("ez");
	ASSERT_TRUE(a && b && x && y && z);
	// Placeholders naming t.a are settled first, which links b to a. When t.b has its turn,
	// linking a to b would close the ring, so a keeps its placeholder. In the ring of three, z is
	// linked to x and x to y, and the link from y to z is refused.
	EXPECT_TRUE(b->ConformsToIdentifier(V("t.a")));
	EXPECT_FALSE(a->ConformsToIdentifier(V("t.b")));
	EXPECT_TRUE(z->ConformsToIdentifier(V("t.y")));
	EXPECT_FALSE(y->ConformsToIdentifier(V("t.z")));
	EXPECT_FALSE(a->ConformsToIdentifier(V("t.none")));
	EXPECT_FALSE(x->IsParent(z.Get()));
	std::vector<VString> extensions;
	z->GetAllExtensionsVector(extensions);
	// The walk from z goes through x to y and ends there, giving ez, ex and ey.
	EXPECT_EQ(extensions.size(), 3u);
	std::unique_ptr<std::vector<VUTI*>> all(
		manager->UTTypeCreateAllIdentifiersForTag(kUTTagClassFilenameExtension7J, V("ey"), VString()));
	ASSERT_TRUE(all);
	// y declares "ey" itself, x inherits it directly and z inherits it through x.
	EXPECT_EQ(all->size(), 3u);
	for (VUTI* one : *all)
		one->Release();
}

// Conformance walks live types only; a temporary one counts when named directly by a "could be"
// question, and never leads further.
TEST(UTILinks, AncestorsAndDescendantsSkipTemporaryTypes)
{
	auto make = [](const char* inIdentifier) {
		VRefPtr<VUTI> type(new VUTI, true);
		type->SetIdentifier(V(inIdentifier));
		return type;
	};
	VRefPtr<VUTI> leaf = make("t.leaf"), middle = make("t.middle"), top = make("t.top");
	VRefPtr<VUTI> temporary = make("t.temporary"), beyond = make("t.beyond");
	temporary->SetTemporary(true);
	// Records the link on both sides, since IsParent is asked of the child and IsChild of the
	// parent.
	auto link = [](VUTI* inChild, VUTI* inParent) {
		inChild->AddParentUTI(inParent);
		inParent->AddChildUTI(inChild);
	};
	// Two chains start at the leaf: leaf, middle, top, all permanent, and leaf, temporary, beyond,
	// with the temporary type in between.
	link(leaf.Get(), middle.Get());
	link(middle.Get(), top.Get());
	link(leaf.Get(), temporary.Get());
	link(temporary.Get(), beyond.Get());

	EXPECT_TRUE(leaf->IsParent(middle.Get()));
	EXPECT_TRUE(leaf->IsParent(top.Get()));
	// A direct link is not enough for IsParent when the parent is temporary, and beyond is out of
	// reach because the only path to it runs through that type.
	EXPECT_FALSE(leaf->IsParent(temporary.Get()));
	EXPECT_FALSE(leaf->IsParent(beyond.Get()));
	EXPECT_FALSE(top->IsParent(leaf.Get()));
	EXPECT_TRUE(leaf->CouldBeAParent(temporary.Get()));
	EXPECT_TRUE(leaf->CouldBeAParent(top.Get()));
	// The "could be" question accepts the temporary type as the answer itself but does not walk
	// through it to beyond.
	EXPECT_FALSE(leaf->CouldBeAParent(beyond.Get()));

	EXPECT_TRUE(top->IsChild(leaf.Get()));
	EXPECT_FALSE(beyond->IsChild(leaf.Get()));
	EXPECT_FALSE(beyond->IsChild(temporary.Get()));
	EXPECT_TRUE(beyond->CouldBeAChild(temporary.Get()));
	EXPECT_FALSE(beyond->CouldBeAChild(leaf.Get()));
	// A null type is answered with false.
	EXPECT_FALSE(leaf->IsChild(nullptr));

	// The smart pointers still hold all five types during this loop, so none can be freed while
	// another is being detached.
	for (VUTI* type : {leaf.Get(), middle.Get(), top.Get(), temporary.Get(), beyond.Get()})
		type->_Detach();
}

} // namespace
