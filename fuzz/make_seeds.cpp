// Writes the seed corpus of every fuzz target with the library's own writers:
//   make_seeds <folder>   makes <folder>/<target>/seed-N for each target.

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
#include "VDuration.h"
#include "VFloat.h"
#include "VLong.h"
#include "VPackedDictionary.h"
#include "VString.h"
#include "VTime.h"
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
	char* data = nullptr;
	uint32_t length = 0;
	plist_to_xml(root, &data, &length);
	if (data != nullptr)
		Save("fuzz_plist", Bytes(data, length));
	std::free(data);
	data = nullptr;
	length = 0;
	plist_to_bin(root, &data, &length);
	if (data != nullptr)
		Save("fuzz_plist", Bytes(data, length));
	std::free(data);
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
	BagSeeds();
	PackedDictionarySeeds();
	ConverterSeeds();
	Base64Seeds();
	TimeSeeds();
	DecimalSeeds();
	ValueKindSeeds();
	PlistSeeds();
	EscapeAndFormatSeeds();
	return 0;
}
