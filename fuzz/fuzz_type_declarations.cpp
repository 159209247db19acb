// Type declarations (property-list XML) read from a scratch file into a fresh registry, then the
// look-ups that walk the links between the types: by extension, MIME type and OS type, the
// conformance of the types found to one another, and a file's conformance.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "VUTIManager.h"

using namespace plim;

namespace {

const char* const kTags[] = {"a", "b", "img", "public.data", "text/plain", "TEXT"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	fuzz::WriteScratch("file.a", "x", 1);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	fuzz::WriteScratch("types.plist", inData, inSize);
	StErrorContextInstaller errors(false, true);
	VRefPtr<VUTIManager> manager(new VUTIManager(), true);
	manager->LoadXMLFile(fuzz::ScratchFile("types.plist").Get());
	std::vector<VRefPtr<VUTI>> found;
	for (const VString& tagClass : {kUTTagClassFilenameExtension7J, kUTTagClassMIMEType7J, kUTTagClassOSType7J})
	{
		for (const char* tag : kTags)
		{
			std::unique_ptr<std::vector<VUTI*>> all(manager->UTTypeCreateAllIdentifiersForTag(tagClass, VString(tag), VString()));
			if (all != nullptr)
			{
				for (VUTI* type : *all)
					if (found.size() < 8)
						found.emplace_back(type, true);
					else
						type->Release();
			}
			VRefPtr<VUTI> preferred(manager->UTTypeCreatePreferredIdentifierForTag(tagClass, VString(tag), VString("public.data")), true);
		}
	}
	for (const VRefPtr<VUTI>& type : found)
	{
		std::vector<VString> extensions;
		type->GetAllExtensionsVector(extensions);
		for (const VRefPtr<VUTI>& other : found)
		{
			type->ConformsToIdentifier(other->GetIdentifier());
			type->IsChildOrChildOfAParent(other.Get());
		}
		for (const char* tag : kTags)
		{
			type->ConformsToExtension(VString(tag));
			type->ConformsToMIMEType(VString(tag));
			type->ConformsToOSType(VString(tag));
		}
	}
	found.clear();
	VRefPtr<VFile> file = fuzz::ScratchFile("file.a");
	manager->UTTypeConformsTo(file.Get(), VString("public.data"));
	return 0;
}
