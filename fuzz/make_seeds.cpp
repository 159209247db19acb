// Writes the seed corpus of every fuzz target with the library's own writers:
//   make_seeds <folder>   makes <folder>/<target>/seed-N for each target.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "Base64Coder.h"
#include "FuzzSupport.h"
#include "VBlob.h"
#include "VCommandLineParser.h"
#include "VDuration.h"
#include "VFilePath.h"
#include "VFloat.h"
#include "VJSONArray.h"
#include "VJSONBinaryWriter.h"
#include "VJSONObject.h"
#include "VJSONValue.h"
#include "VLong.h"
#include "VPackedDictionary.h"
#include "VString.h"
#include "VTime.h"
#include "VURL.h"
#include "VUUID.h"
#include "VValueBag.h"

using namespace plim;
namespace fs = std::filesystem;

namespace {

fs::path sRoot;

void Save(const char* inTarget, const std::string& inBytes)
{
	static int sCounter = 0;
	const fs::path folder = sRoot / inTarget;
	fs::create_directories(folder);
	std::ofstream out(folder / ("seed-" + std::to_string(++sCounter)), std::ios::binary);
	out.write(inBytes.data(), std::streamsize(inBytes.size()));
}

std::string Bytes(const void* inData, size_t inSize)
{
	return std::string(static_cast<const char*>(inData), inSize);
}

// Saves the property list as a seed of the target, as XML or in the binary form.
void SavePlist(const char* inTarget, plist_t inRoot, bool inBinary)
{
	char* data = nullptr;
	uint32_t length = 0;
	if (inBinary)
		plist_to_bin(inRoot, &data, &length);
	else
		plist_to_xml(inRoot, &data, &length);
	if (data != nullptr)
		Save(inTarget, Bytes(data, length));
	std::free(data);
}

// What a writer puts into a stream of the given order.
template <class Write>
std::string Written(bool inBigEndian, Write inWrite)
{
	VPtrStream stream;
	if (inBigEndian)
		stream.SetBigEndian();
	stream.OpenWriting();
	inWrite(stream);
	stream.CloseWriting(true);
	return Bytes(stream.GetDataPtr(), size_t(stream.GetDataSize()));
}

std::string UTF8(const VString& inText)
{
	StStringConverter<char> text(inText, VTC_UTF_8);
	return Bytes(text.GetCPointer(), text.GetSize());
}

VRefPtr<VValueBag> SampleBag()
{
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	bag->SetValue("name", VString("sample"));
	bag->SetValue("count", VLong(12));
	bag->SetValue("big", VLong8(1LL << 40));
	bag->SetValue("ratio", VReal(0.25));
	bag->SetValue("flag", VBoolean(true));
	bag->SetValue("amount", VFloat(1234.5));
	bag->SetValue("blob", VBlobWithPtr("\x01\x02\x03", 3));
	VTime when;
	when.FromUTCTime(2024, 2, 29, 12, 30, 45, 500);
	bag->SetValue("when", when);
	VDuration duration;
	duration.FromNbMilliseconds(90061500);
	bag->SetValue("duration", duration);
	VRefPtr<VValueBag> child(new VValueBag(), true);
	child->SetValue("inner", VString("child text"));
	child->AppendToCData(VString("cdata"));
	bag->AddElement("child", child.Get());
	bag->AddElement("child", child.Get());
	return bag;
}

void BagSeeds()
{
	VRefPtr<VValueBag> bag = SampleBag();
	for (bool big : {false, true})
	{
		// The first byte picks the order (bit 0) and the minimal form (bit 1).
		Save("fuzz_bag_stream", std::string(1, char(big ? 1 : 0)) +
									 Written(big, [&](VStream& s) { bag->WriteToStream(&s); }));
		Save("fuzz_bag_stream", std::string(1, char(big ? 3 : 2)) +
									 Written(big, [&](VStream& s) { bag->WriteToStreamMinimal(&s, true); }));
	}
}

void PackedDictionarySeeds()
{
	VPackedVValueSingleDictionary dictionary;
	dictionary.SetValue("a", VLong(1));
	dictionary.SetValue("text", VString("value"));
	dictionary.SetValue("real", VReal(2.5));
	dictionary.SetValue("amount", VFloat(-3));
	for (int i = 0; i < 8; ++i)
		dictionary.SetValue(StPackedDictionaryKey(("k" + std::to_string(i)).c_str()), VLong(i));
	for (bool big : {false, true})
		for (bool index : {false, true})
			Save("fuzz_packed_dictionary",
				 std::string(1, char((big ? 1 : 0) | (index ? 2 : 0))) +
					 Written(big, [&](VStream& s) { dictionary.WriteToStream(&s, index); }));
}

void ConverterSeeds()
{
	const VString text(u"Gr\u00FC\u00DFe \u65E5\u672C \u0416 caf\u00E9 +- ~");
	for (size_t i = 0; i < fuzz::kCharSetCount; ++i)
	{
		char encoded[256];
		int32 consumed = 0;
		uint64 produced = 0;
		VTextConverters::Get()->ConvertFromVString(text, consumed, encoded, sizeof(encoded), produced,
												   fuzz::kCharSets[i]);
		Save("fuzz_text_converters", std::string(1, char(i)) + std::string(1, char(7)) + Bytes(encoded, produced));
	}
}

void Base64Seeds()
{
	const std::string plains[] = {"a", "ab", "abc", "any carnal pleasure.", std::string("\x00\xFF\x10", 3)};
	for (const std::string& plain : plains)
	{
		for (int groups : {0, 1})
		{
			VMemoryBuffer<> encoded;
			if (Base64Coder::Encode(plain.data(), plain.size(), encoded, groups))
				Save("fuzz_base64", Bytes(encoded.GetDataPtr(), encoded.GetDataSize()));
		}
	}
}

void TimeSeeds()
{
	VTime when;
	when.FromUTCTime(2024, 2, 29, 23, 59, 58, 123);
	VString text;
	when.GetXMLString(text);
	Save("fuzz_time_texts", std::string(1, '\0') + UTF8(text));
	when.GetRfc3339String(text);
	Save("fuzz_time_texts", std::string(1, '\1') + UTF8(text));
	Save("fuzz_time_texts", std::string(1, '\2') + "Thu, 29 Feb 2024 23:59:58 GMT");
	when.GetJSONString(text);
	Save("fuzz_time_texts", std::string(1, '\3') + UTF8(text));
	when.GetString(text);
	Save("fuzz_time_texts", std::string(1, '\4') + UTF8(text));
	VDuration duration;
	duration.FromNbMilliseconds(93784500);
	duration.GetXMLString(text, 0x1);
	Save("fuzz_time_texts", std::string(1, '\5') + UTF8(text));
	duration.GetString(text);
	Save("fuzz_time_texts", std::string(1, '\5') + UTF8(text));
}

void DecimalSeeds()
{
	const VFloat a(12345.678);
	const VFloat b(-0.5);
	for (bool big : {false, true})
		Save("fuzz_decimal", std::string(1, '\0') + std::string(1, char(big ? 3 : 1)) +
								 Written(big, [&](VStream& s) {
									 a.WriteToStream(&s);
									 b.WriteToStream(&s);
								 }));
	VString first;
	VString second;
	a.GetString(first);
	b.GetString(second);
	const std::string texts = UTF8(first) + UTF8(second);
	Save("fuzz_decimal", std::string(1, char(UTF8(first).size() + 1)) + std::string(1, '\0') + texts.substr(1));
	Save("fuzz_decimal", std::string(1, '\5') + std::string(1, '\0') + "1e999+2.5e-3");
}

void ValueKindSeeds()
{
	VTime when;
	when.FromUTCTime(2001, 1, 1, 0, 0, 0, 0);
	VDuration duration;
	duration.FromNbMilliseconds(1500);
	VUUID uuid(true);
	const VValueSingle* values[] = {new VBoolean(true), new VWord(-2),		  new VLong(7),
									new VLong8(-9),		new VReal(1.25),	  new VFloat(42),
									new VString("text"), new VBlobWithPtr("ab", 2), &when,
									&duration,			&uuid};
	for (const VValueSingle* value : values)
	{
		const ValueKind kind = value->GetValueInfo()->GetKind();
		const std::string prefix = {char(kind & 0xFF), char((kind >> 8) & 0xFF), '\0'};
		Save("fuzz_value_kinds", prefix + Written(false, [&](VStream& s) { value->WriteToStream(&s, 0); }));
	}
	VRefPtr<VValueBag> bag = SampleBag();
	const ValueKind kind = bag->GetValueInfo()->GetKind();
	Save("fuzz_value_kinds", std::string{char(kind & 0xFF), char((kind >> 8) & 0xFF), '\0'} +
								 Written(false, [&](VStream& s) { bag->WriteToStream(&s, 0); }));
	for (size_t i = 0; i < 8; ++i)
		delete values[i];
}

void PlistSeeds()
{
	plist_t root = plist_new_dict();
	plist_dict_set_item(root, "CFBundleName", plist_new_string("Sample"));
	plist_dict_set_item(root, "CFBundleVersion", plist_new_string("1.2.3"));
	plist_dict_set_item(root, "MemoryAllocator", plist_new_string("system"));
	plist_t array = plist_new_array();
	plist_array_append_item(array, plist_new_uint(5));
	plist_array_append_item(array, plist_new_bool(1));
	plist_t inner = plist_new_dict();
	plist_dict_set_item(inner, "k", plist_new_string("v"));
	plist_array_append_item(array, inner);
	plist_dict_set_item(root, "List", array);
	SavePlist("fuzz_plist", root, false);
	SavePlist("fuzz_plist", root, true);
	plist_free(root);
}

void EscapeAndFormatSeeds()
{
	VString text(u"a<b>&\"c' \u00E9\t\n\x01 \U0001F600");
	VString xml(text);
	xml.TranscodeToXML(true);
	Save("fuzz_escapes_formats", std::string(1, '\0') + UTF8(xml));
	VString json;
	text.GetJSONString(json, 0x400);
	Save("fuzz_escapes_formats", std::string(1, '\1') + UTF8(json));
	Save("fuzz_escapes_formats", std::string(1, '\2') + "Hello {name}, {a} of {missing} {{x}}");
	Save("fuzz_escapes_formats", std::string(1, '\3') + "%f %-10.3e %+G %%");
	Save("fuzz_escapes_formats", std::string(1, '\x0b') + "%2$-*1$d|%3$c|%4$.*2$x %%");
}


// Pieces joined by zero bytes, as the targets that read several texts cut them.
std::string Joined(const std::vector<std::string>& inPieces)
{
	std::string joined;
	for (size_t i = 0; i < inPieces.size(); ++i)
		joined += (i > 0 ? std::string(1, '\0') : std::string()) + inPieces[i];
	return joined;
}

std::string JSON(const VJSONValue& inValue, JSONStringifyOptions inOptions = 0)
{
	VString text;
	inValue.Stringify(text, inOptions | kJSONStringifyQuoteStrings);
	return UTF8(text);
}

// An object of every kind of value, containers nested two deep.
VJSONValue SampleJSON()
{
	VJSONObject* root = new VJSONObject();
	root->SetProperty("name", VJSONValue(VString(u"caf\u00E9 \"quoted\"\n\U0001F600")));
	root->SetProperty("count", VJSONValue(12.0));
	root->SetProperty("ratio", VJSONValue(-0.25e-7));
	root->SetProperty("yes", VJSONValue(kJSONTypeTrue));
	root->SetProperty("no", VJSONValue(kJSONTypeFalse));
	root->SetProperty("nothing", VJSONValue(kJSONTypeNull));
	VJSONArray* list = new VJSONArray();
	list->Push(VJSONValue(1.0));
	list->Push(VJSONValue(VString("two")));
	VJSONObject* inner = new VJSONObject();
	inner->SetProperty("k", VJSONValue(VString("v")));
	list->Push(VJSONValue(inner));
	inner->Release();
	root->SetProperty("list", VJSONValue(list));
	list->Release();
	VJSONValue value(root);
	root->Release();
	return value;
}

void JSONTextSeeds()
{
	const VJSONValue sample = SampleJSON();
	// The first byte holds the importer's options: none, strict, recorded lines.
	for (char options : {'\0', '\2', '\x08'})
	{
		Save("fuzz_json_text", std::string(1, options) + JSON(sample));
		Save("fuzz_json_text", std::string(1, options) + JSON(sample, kJSONStringifyPretty));
	}
	Save("fuzz_json_text", std::string(1, '\0') + JSON(VJSONValue(VString("\\u0000 \\/ bare"))));
}

void JSONBagSeeds()
{
	VRefPtr<VValueBag> bag = SampleBag();
	VString text;
	bag->GetJSONString(text);
	Save("fuzz_json_bag", std::string(1, '\0') + UTF8(text));
	Save("fuzz_json_bag", std::string(1, '\1') + UTF8(text));
	bag->GetJSONString(text, kJSONStringifyPretty | kJSONStringifyUniqueElementAsObject);
	Save("fuzz_json_bag", std::string(1, '\2') + UTF8(text));
}

std::string Binary(const VJSONValue& inValue)
{
	VMemoryBuffer<> buffer;
	VJSONBinaryWriter().StreamValue(inValue, buffer);
	return Bytes(buffer.GetDataPtr(), buffer.GetDataSize());
}

void JSONBinarySeeds()
{
	VJSONValue sample = SampleJSON();
	Save("fuzz_json_binary", Binary(sample));
	// What only the binary form keeps: dates, undefined, NaN, a shared container and one that
	// holds itself.
	VJSONObject* root = new VJSONObject();
	VTime when;
	when.FromUTCTime(2024, 2, 29, 0, 0, 0, 0);
	root->SetProperty("when", VJSONValue(when));
	root->SetProperty("undefined", VJSONValue(kJSONTypeUndefined));
	root->SetProperty("nan", VJSONValue(std::nan("")));
	VJSONArray* shared = new VJSONArray();
	shared->Push(VJSONValue(VString("shared")));
	root->SetProperty("first", VJSONValue(shared));
	root->SetProperty("second", VJSONValue(shared));
	shared->Release();
	root->SetProperty("self", VJSONValue(root));
	VJSONValue value(root);
	root->Release();
	Save("fuzz_json_binary", Binary(value));
	value.GetObject()->RemoveProperty(VString("self"));
	Save("fuzz_json_binary", Binary(VJSONValue(VString("text"))));
}

void JSONReferenceSeeds()
{
	const std::string other = JSON(SampleJSON());
	Save("fuzz_json_references", std::string(1, '\0') +
									 Joined({R"({"a":{"x":1},"b":{"$ref":"#/a"},"c":{"$ref":"a.json#/list/2"},"d":[{"$ref":"b.json"}]})",
											 other, R"({"z":{"$ref":"a.json#/name"}})"}));
	Save("fuzz_json_references", std::string(1, '\1') +
									 Joined({R"({"base":{"p":1,"q":2},"over":{"$ref":"#/base","q":3},"esc":{"$ref":"#/a~1b/c%20d"},"a/b":{"c d":0}})",
											 other}));
}

void XMLBagSeeds()
{
	VRefPtr<VValueBag> bag = SampleBag();
	VString xml;
	bag->DumpXML(xml, VString("bag"), true);
	const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + UTF8(xml);
	Save("fuzz_xml_bag", std::string(1, '\0') + text);
	Save("fuzz_xml_bag", std::string(1, '\1') + text);
	Save("fuzz_xml_bag", std::string(1, '\0') +
							 "<!DOCTYPE r [<!ENTITY e \"entity\">]><r a=\"&e;&amp;\"><![CDATA[<x>]]><c/>&#x263A;</r>");
}

void XLIFFSeeds()
{
	// The library writes no XLIFF: a small file of the form it reads, a unit with inline
	// elements, and a strings file.
	Save("fuzz_xliff", std::string(1, '\0') +
						   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xliff version=\"1.2\"><file source-language=\"en\" "
						   "target-language=\"en\" original=\"x\"><body><group resname=\"g\" restype=\"x-STR#\" id=\"7\">"
						   "<trans-unit resname=\"Hello\" id=\"1\"><source>Hello</source><target>Hi <g id=\"2\">there</g> "
						   "<x id=\"3\"/></target></trans-unit><trans-unit id=\"2\" resname=\"k\"><source>k</source></trans-unit>"
						   "</group></body></file></xliff>\n");
	Save("fuzz_xliff", std::string(1, '\1') + "/* comment */\n\"Hello\" = \"Hi \\\"there\\\"\\n\";\n\"a\" = \"b\";\n");
}

void TypeDeclarationSeeds()
{
	plist_t root = plist_new_dict();
	plist_t types = plist_new_array();
	const char* const declared[][3] = {{"com.acme.photo", "public.image", "aph"}, {"public.image", "public.data", "img"}};
	for (const auto& entry : declared)
	{
		plist_t type = plist_new_dict();
		plist_dict_set_item(type, "UTTypeIdentifier", plist_new_string(entry[0]));
		plist_dict_set_item(type, "UTTypeDescription", plist_new_string("A type"));
		plist_t conforms = plist_new_array();
		plist_array_append_item(conforms, plist_new_string(entry[1]));
		plist_dict_set_item(type, "UTTypeConformsTo", conforms);
		plist_t tags = plist_new_dict();
		plist_t extensions = plist_new_array();
		plist_array_append_item(extensions, plist_new_string(entry[2]));
		plist_array_append_item(extensions, plist_new_string("a"));
		plist_dict_set_item(tags, "public.filename-extension", extensions);
		plist_dict_set_item(tags, "public.mime-type", plist_new_string("text/plain"));
		plist_dict_set_item(tags, "com.apple.ostype", plist_new_string("TEXT"));
		plist_dict_set_item(type, "UTTypeTagSpecification", tags);
		plist_array_append_item(types, type);
	}
	plist_dict_set_item(root, "UTExportedTypeDeclarations", types);
	plist_dict_set_item(root, "UTImportedTypeDeclarations", plist_copy(types));
	SavePlist("fuzz_type_declarations", root, false);
	plist_free(root);
}

void URLSeeds()
{
	VURL file(VFilePath(VString("/tmp/x y/caf\u00E9#1.txt"), FilePathStyle_Posix));
	VString text;
	file.GetAbsoluteURL(text, false);
	Save("fuzz_urls", std::string(1, '\0') + UTF8(text));
	file.GetAbsoluteURL(text, true);
	Save("fuzz_urls", std::string(1, '\1') + UTF8(text));
	VURL full(VString("http://bob:secret@[fe80::1]:8443/a/b/c;p?q=1#frag"), false);
	full.GetRelativeURL(text, true);
	Save("fuzz_urls", std::string(1, '\1') + UTF8(text) + std::string(1, '\0') + "d/e%20f");
	Save("fuzz_urls", std::string(1, '\x06') + "rel/path" + std::string(1, '\0') + "Volume:a:b:");
}

void PathSeeds()
{
	const VFilePath folder(VString("/tmp/a/b/"), FilePathStyle_Posix);
	VFilePath file(folder);
	file.ToSubFile(VString("c.tar.gz"));
	Save("fuzz_paths", Joined({std::string(1, '\0') + UTF8(file.GetPath()), UTF8(folder.GetPath()), "name.ext"}));
	VString posix;
	file.GetPosixPath(posix);
	Save("fuzz_paths", Joined({std::string(1, '\3') + UTF8(posix), "/tmp/a/", "x"}));
	Save("fuzz_paths", Joined({std::string(1, '\0') + "Volume:a::b:c/d:", "Volume:", "  n : m  "}));
}

void CommandLineSeeds()
{
	Save("fuzz_command_line", Joined({"-vn", "3", "--output=out", "-i", "a", "--item=b", "--json={\"a\":[1]}", "--", "-x"}));
	Save("fuzz_command_line", Joined({"--size", "42", "--offset=-7", "--total=18446744073709551615", "-p", "/tmp/", "pos"}));
	Save("fuzz_command_line", Joined({"--help"}));
	Save("fuzz_command_line", Joined({"-x", "1", "--folder=/tmp/", "--file=/nothing", "-q", "--count"}));
}

void NamedFileSystemSeeds()
{
	VJSONArray* definitions = new VJSONArray();
	auto add = [&](const char* inName, const char* inPath, const char* inParent, bool inWritable) {
		VJSONObject* definition = new VJSONObject();
		definition->SetProperty("name", VJSONValue(VString(inName)));
		definition->SetProperty("path", VJSONValue(VString(inPath)));
		if (inParent != nullptr)
			definition->SetProperty("parent", VJSONValue(VString(inParent)));
		definition->SetProperty("writable", VJSONValue(inWritable ? kJSONTypeTrue : kJSONTypeFalse));
		definitions->Push(VJSONValue(definition));
		definition->Release();
	};
	add("docs", "/tmp", nullptr, true);
	add("sub", "a", "root", false);
	add("missing", "b/", "nothing", false);
	const std::string text = JSON(VJSONValue(definitions), kJSONStringifyPretty);
	definitions->Release();
	Save("fuzz_named_file_systems", Joined({text, "/root/a/b.txt"}));
	Save("fuzz_named_file_systems", Joined({text, "/root/../x"}));
	Save("fuzz_named_file_systems", Joined({"[1, \"x\", {}]", "a/b.txt"}));
}

void ClientInfoSeeds()
{
	VJSONObject* info = new VJSONObject();
	info->SetProperty("ServerPlatform", VJSONValue(VString("win")));
	info->SetProperty("BuildIPAdress", VJSONValue(VString("192.168.0.1")));
	info->SetProperty("BuildIPPort", VJSONValue(VString("8080")));
	info->SetProperty("PublishName", VJSONValue(VString("Base")));
	VJSONValue value(info);
	info->Release();
	Save("fuzz_client_info", JSON(value));
	value.GetObject()->SetProperty("ServerPlatform", VJSONValue(VString("mac")));
	value.GetObject()->RemoveProperty(VString("BuildIPPort"));
	Save("fuzz_client_info", JSON(value, kJSONStringifyPretty));
	Save("fuzz_client_info", "{\"BuildIPAdress\":\"x\"}");
}

void ComparisonSeeds()
{
	// Texts and LIKE patterns ('@' is the wild char): ASCII, case and diacritics, ignorable
	// units, the wild char at either end and in the middle.
	const std::vector<std::vector<std::string>> pairs = {
		{"Hello", "hello"}, {"caf\xC3\xA9", "CAFE"}, {"abcdef", "ab@"}, {"abcdef", "@def"}, {"abcdef", "@cd@"},
		{"abcdef", "a@d@f"}, {"a\x01" "b", "ab"}, {"x^y`z", "X^Y`Z"}, {"", "@"}};
	for (const std::vector<std::string>& pair : pairs)
		Save("fuzz_like_comparison", Joined(pair));
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc != 2)
	{
		std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
		return 2;
	}
	sRoot = argv[1];
	fuzz::InitToolbox();
	BagSeeds();
	PackedDictionarySeeds();
	ConverterSeeds();
	Base64Seeds();
	TimeSeeds();
	DecimalSeeds();
	ValueKindSeeds();
	PlistSeeds();
	EscapeAndFormatSeeds();
	JSONTextSeeds();
	JSONBagSeeds();
	JSONBinarySeeds();
	JSONReferenceSeeds();
	XMLBagSeeds();
	XLIFFSeeds();
	TypeDeclarationSeeds();
	URLSeeds();
	PathSeeds();
	CommandLineSeeds();
	NamedFileSystemSeeds();
	ClientInfoSeeds();
	ComparisonSeeds();
	return 0;
}
