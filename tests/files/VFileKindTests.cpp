// File kinds and their registry, and the string lists of resource files.
#include "FileTestSupport.h"
#include "VArrayString.h"
#include "VFileKind.h"
#include "VResourceFile.h"

using namespace plim;
using namespace filetest;

namespace
{

// The manager is made for this test, so the kinds and texts it registers are the ones that the
// lookups below find.
TEST(FileKind, RegistryLookupsIgnoreCaseOfIdsAndExtensionsNotOfOsTypes)
{
	VRefPtr<VFileKindManager> manager(new VFileKindManager(), true);
	manager->RegisterPrivateFileKind(V("com.example.doc"), {V("TEXT")}, V("Doc"), {V("xyz"), V("xy")}, {V("public.data")});
	VRefPtr<VFileKind> byID(manager->RetainFileKind(V("COM.EXAMPLE.DOC")), true);
	ASSERT_TRUE(byID);
	EXPECT_FALSE(byID->IsPublic());
	// The extension was registered as "xyz" and is asked for as "XYZ". The pointers are compared:
	// the lookup must hand out the registered object itself, not an equal copy.
	VRefPtr<VFileKind> byExtension(manager->RetainFirstFileKindMatchingWithExtension(V("XYZ")), true);
	EXPECT_EQ(byExtension.Get(), byID.Get());
	VRefPtr<VFileKind> byOsKind(manager->RetainFirstFileKindMatchingWithOsKind(V("TEXT")), true);
	EXPECT_EQ(byOsKind.Get(), byID.Get());
	// Same letters as the registered "TEXT" in another case: for OS types that is no match.
	EXPECT_FALSE(VRefPtr<VFileKind>(manager->RetainFirstFileKindMatchingWithOsKind(V("text")), true));
	EXPECT_FALSE(VRefPtr<VFileKind>(manager->RetainFileKind(V("com.example.unknown")), true));

	VString text;
	EXPECT_TRUE(byID->GetPreferredExtension(text));
	// The first extension of the registered list is the preferred one, so "xyz" comes back and not
	// "xy".
	EXPECT_EQ(S(text), "xyz");
	std::vector<VString> parents;
	EXPECT_TRUE(byID->GetParentIDs(parents));
	ASSERT_EQ(parents.size(), 1u);

	// Registering again under the same identifier leaves the second kind.
	manager->RegisterPrivateFileKind(V("com.example.doc"), V("Doc 2"), {}, {});
	VRefPtr<VFileKind> second(manager->RetainFileKind(V("com.example.doc")), true);
	EXPECT_EQ(S(second->GetDescription()), "Doc 2");
	// The second kind was registered without extensions. The old text shows that the failing
	// getter empties its output instead of leaving it alone.
	text = V("stale");
	EXPECT_FALSE(second->GetPreferredExtension(text));
	EXPECT_TRUE(text.IsEmpty());
	EXPECT_FALSE(second->GetParentIDs(parents));

	// Text 1 has a default before anything is registered for it.
	manager->GetLocalizedString(1, text);
	EXPECT_EQ(S(text), "All readable documents");
	// The first call replaces the default. The empty text after it must not erase "Everything",
	// and number 2 is not accepted: reading it leaves the caller's "kept" as it was.
	manager->RegisterLocalizedString(1, V("Everything"));
	manager->RegisterLocalizedString(1, VString());
	manager->RegisterLocalizedString(2, V("ignored"));
	manager->GetLocalizedString(1, text);
	EXPECT_EQ(S(text), "Everything");
	text = V("kept");
	manager->GetLocalizedString(2, text);
	EXPECT_EQ(S(text), "kept");
}

// A resource file over a table: lists by id and by name.
class TableResourceFile : public VResourceFile
{
public:
	std::map<int32, std::vector<std::string>> fLists;
	std::map<std::string, int32> fNames;
	// Null means that no release action is needed. Otherwise it points to a counter of the test,
	// which must outlive this object.
	int* fReleaseActions = nullptr;

	// Names exist for "STR#" only. Another type and an unknown name both give error 401, with
	// outID left unset.
	VError GetNamedResourceID(const VString& inTypeText, const VString& inName, int32* outID) override
	{
		if (S(inTypeText) != "STR#")
			return Kernel(401);
		auto found = fNames.find(S(inName));
		if (found == fNames.end())
			return Kernel(401);
		*outID = found->second;
		return VE_OK;
	}
	// Indexes start at 1, so index 2 reads element 1. The test for values below 1 matters for 0,
	// which would pass the size check and then read before the first element.
	bool GetListString(VString& outString, int32 inListID, int32 inIndex) override
	{
		auto found = fLists.find(inListID);
		if (found == fLists.end() || inIndex < 1 || size_t(inIndex) > found->second.size())
			return false;
		outString = V(found->second[size_t(inIndex - 1)].c_str());
		return true;
	}
	bool NeedsReleaseAction() const override { return fReleaseActions != nullptr; }
	void ReleaseAction() override { ++*fReleaseActions; }
};

TEST(ResourceFile, StringListsAndReleaseAction)
{
	int actions = 0;
	// A plain pointer, since the release itself is tested: Release() below gives up the only
	// reference.
	TableResourceFile* file = new TableResourceFile();
	file->fLists[128] = {"one", "two"};
	file->fNames["Menu"] = 128;
	file->fReleaseActions = &actions;
	VArrayString strings;
	// An item already there shows that reading a list replaces the content: the count is then 2,
	// not 3.
	strings.AppendString(V("old"));
	EXPECT_TRUE(file->GetStringList(128, strings));
	ASSERT_EQ(strings.GetCount(), 2);
	VString text;
	strings.GetString(text, 2);
	EXPECT_EQ(S(text), "two");
	EXPECT_TRUE(file->GetStringList(V("Menu"), strings));
	EXPECT_EQ(strings.GetCount(), 2);
	// A name without a resource leaves the array as it was; a list without string 1 is empty.
	EXPECT_FALSE(file->GetStringList(V("None"), strings));
	EXPECT_EQ(strings.GetCount(), 2);
	// By number a missing list is no failure: the result is true and the array is emptied, unlike
	// the lookup by an unknown name above.
	EXPECT_TRUE(file->GetStringList(7, strings));
	EXPECT_EQ(strings.GetCount(), 0);
	file->Release();
	EXPECT_EQ(actions, 1);
}

} // namespace
