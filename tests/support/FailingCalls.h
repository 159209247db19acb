#pragma once
// Calls that fail, each with the code it answers. The code must be the same on the main task,
// on a plain thread and in a program that has not started the process object: in the last two
// an error context keeps nothing, so only what the call returns tells of the failure. The XML
// suite runs the table on its main task and on a std::thread, the suite without a process
// object on its own thread, with the XML library started by the suite, and once more in a
// program that never starts it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "IXMLDomWrapper.h"
#include "VFile.h"
#include "VFileError.h"
#include "VIntlMgr.h"
#include "VJSONImporter.h"
#include "VJSONValue.h"
#include "VJSONWriter.h"
#include "VLocalizationManager.h"
#include "VMemoryStream.h"
#include "VXMLBagHandler.h"
#include "VXMLParser.h"

namespace plim::test
{

// A folder holding what the calls fail on: a plain file to write under, a document that is not
// well-formed, one with an element name longer than a key (which the parser itself accepts).
class FailingCallFolder
{
public:
	FailingCallFolder()
	{
		char pattern[] = "/tmp/plim-failing-XXXXXX";
		if (::mkdtemp(pattern) != nullptr)
			fRoot = pattern;
		Write("plain", "x");
		Write("broken.xml", "<bag><a></bag>");
		Write("longname.xml", "<bag><" + std::string(256, 'n') + "/></bag>");
		Write("broken.json", "{\"a\":");
		Write("broken.xlf", "<xliff><file target-language=\"en\"><body>");
	}
	~FailingCallFolder()
	{
		if (!fRoot.empty())
			std::filesystem::remove_all(fRoot);
	}
	FailingCallFolder(const FailingCallFolder&) = delete;
	FailingCallFolder& operator=(const FailingCallFolder&) = delete;

	bool IsValid() const { return !fRoot.empty(); }
	std::string Path(const std::string& inRelative) const { return fRoot + "/" + inRelative; }
	VRefPtr<VFile> File(const std::string& inRelative) const
	{
		const std::string path = Path(inRelative);
		return VRefPtr<VFile>(new VFile(VString(path.data(), path.size(), VTC_UTF_8), FilePathStyle_Posix), true);
	}

private:
	void Write(const std::string& inRelative, const std::string& inBytes) const
	{
		std::ofstream(Path(inRelative), std::ios::binary) << inBytes;
	}

	std::string fRoot;
};

// A DOM document that the walk into a bag refuses: built by code (a parse from text stops
// sooner), the elements nest one deeper than the readers take.
inline VError ReadBagFromTooDeepDom()
{
	static const char kRoot[] = "<bag/>";
	VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(kRoot, sizeof(kRoot) - 1);
	if (document == nullptr)
		return VE_OK;
	VXMLDOMElement_opaque* root = IXMLDomWrapper::GetRootNodeElement(document);
	VXMLDOMElement_opaque* last = root;
	for (int32 i = 0; i < kXMLMaxElementDepth && last != nullptr; ++i)
		last = IXMLDomWrapper::AddNodeElement(last, VString("a"));
	VRefPtr<VValueBag> bag(new VValueBag, true);
	const VError result = ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(root), *bag);
	IXMLDomWrapper::ReleaseNode(document);
	return result;
}

// The same with an attribute name longer than a key on the root element.
inline VError ReadBagFromDomWithLongName()
{
	const std::string text = "<bag " + std::string(256, 'n') + "=\"1\"/>";
	VXMLDOMNode_opaque* document = IXMLDomWrapper::CreateNodeDocumentFromBuffer(text.data(), text.size());
	if (document == nullptr)
		return VE_OK;
	VRefPtr<VValueBag> bag(new VValueBag, true);
	const VError result =
		ReadBagFromDomXML(IXMLDomWrapper::GetNodeFromNodeElement(IXMLDomWrapper::GetRootNodeElement(document)), *bag);
	IXMLDomWrapper::ReleaseNode(document);
	return result;
}

// The stream form of a bag (version 1, then the text) around a document that is not well-formed.
inline VError ReadBagFromBrokenStream()
{
	VPtrStream stream;
	if (stream.OpenWriting() != VE_OK)
		return VE_OK;
	stream.Put(int32(1));
	VString("<bag><a></bag>").WriteToStream(&stream);
	stream.CloseWriting();
	if (stream.OpenReading() != VE_OK)
		return VE_OK;
	VRefPtr<VValueBag> bag(new VValueBag, true);
	const VError result = ReadBagFromStreamInXML(*bag, &stream);
	stream.CloseReading();
	return result;
}

struct FailingCall
{
	const char* fName;
	VError fCode;
	std::function<VError(const FailingCallFolder&)> fCall;
};

// Each row answered VE_OK or another code off the main task before its result was built from
// what its own calls returned; the rows marked "guard" keep a neighbouring path as it is.
inline std::vector<FailingCall> FailingCalls()
{
	return {
		{"text read of a missing file", VE_FILE_CANNOT_OPEN,
		 [](const FailingCallFolder& inFolder) {
			 VString text;
			 return inFolder.File("missing.txt")->GetContentAsString(text, VTC_UTF_8, eCRM_NONE);
		 }},
		{"text write below a plain file", VE_FILE_CANNOT_OPEN,
		 [](const FailingCallFolder& inFolder) {
			 return inFolder.File("plain/out.txt")->SetContentAsString(VString("text"), VTC_UTF_8, eCRM_NONE, false);
		 }},
		{"JSON write below a plain file", VE_FILE_CANNOT_OPEN,
		 [](const FailingCallFolder& inFolder) {
			 return VJSONWriter::StringifyValueToFile(inFolder.File("plain/out.json").Get(), VJSONValue(1.0), 0);
		 }},
		{"JSON read of a missing file", VE_FILE_CANNOT_OPEN,
		 [](const FailingCallFolder& inFolder) {
			 VJSONValue value;
			 return VJSONImporter::ParseFile(inFolder.File("missing.json").Get(), value);
		 }},
		// guard: the parse's own result, unchanged.
		{"JSON read of a broken file", kJSONErrMalformed,
		 [](const FailingCallFolder& inFolder) {
			 VJSONValue value;
			 return VJSONImporter::ParseFile(inFolder.File("broken.json").Get(), value);
		 }},
		{"XML bag write below a plain file", VE_FILE_CANNOT_OPEN,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VValueBag> bag(new VValueBag, true);
			 return WriteBagToFileInXML(*bag, VString("bag"), inFolder.File("plain/out.xml").Get(), false);
		 }},
		{"XML bag read of a missing file", kXMLErrFatal,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VValueBag> bag(new VValueBag, true);
			 return LoadBagFromXML(*inFolder.File("missing.xml"), VString("bag"), *bag, 0);
		 }},
		{"XML bag read of a broken file", kXMLErrFatal,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VValueBag> bag(new VValueBag, true);
			 return LoadBagFromXML(*inFolder.File("broken.xml"), VString("bag"), *bag, 0);
		 }},
		{"XML bag read of a name longer than a key", kXMLErrParse,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VValueBag> bag(new VValueBag, true);
			 return LoadBagFromXML(*inFolder.File("longname.xml"), VString("bag"), *bag, 0);
		 }},
		{"XML bag read of a broken text", kXMLErrFatal,
		 [](const FailingCallFolder&) {
			 VRefPtr<VValueBag> bag(new VValueBag, true);
			 return LoadBagFromXML(VString("<bag><a></bag>"), VString("bag"), *bag, 0);
		 }},
		{"XML bag read of a broken stream", kXMLErrFatal, [](const FailingCallFolder&) { return ReadBagFromBrokenStream(); }},
		{"XML bag read of a DOM too deep", kXMLErrFatal, [](const FailingCallFolder&) { return ReadBagFromTooDeepDom(); }},
		{"XML bag read of a DOM name longer than a key", kXMLErrParse,
		 [](const FailingCallFolder&) { return ReadBagFromDomWithLongName(); }},
		{"XLIFF load of a broken file", kXMLErrFatal,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VLocalizationManager> manager(new VLocalizationManager(DC_ENGLISH_US), true);
			 return manager->LoadFile(inFolder.File("broken.xlf").Get(), false);
		 }},
		{"XLIFF read of a broken file", kXMLErrFatal,
		 [](const FailingCallFolder& inFolder) {
			 VRefPtr<VLocalizationManager> manager(new VLocalizationManager(DC_ENGLISH_US), true);
			 return manager->AnalyzeXLIFFFile(inFolder.File("broken.xlf").Get(), false);
		 }},
	};
}

// What each call answered, in the table's order.
inline std::vector<VError> RunFailingCalls(const FailingCallFolder& inFolder)
{
	std::vector<VError> codes;
	for (const FailingCall& call : FailingCalls())
		codes.push_back(call.fCall(inFolder));
	return codes;
}

} // namespace plim::test
