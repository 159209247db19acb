// JSON text into value bags (the bag's JSON form, read straight into a bag). The first byte
// picks the importer's options (strict; only "!!"-framed dates are dates). A bag read must write
// a text that reads back into a bag writing the same text (save that a null reads back as the
// empty string), and its other forms must write; the object's own members must be in the bag
// under their names, numbers read as the JSON importer reads them.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "VJSONImporter.h"
#include "VJSONObject.h"
#include "VJSONValue.h"
#include "VValueBag.h"

using namespace plim;

namespace {

// A number the bag reader and the JSON importer both read: the same value, its sign included
// (a double keeps every integer up to 2^53 exactly; beyond, the nearest double).
bool SameNumber(double inImported, double inBag)
{
	if (std::isnan(inImported))
		return std::isnan(inBag);
	if (std::signbit(inImported) != std::signbit(inBag))
		return false;
	if (std::isinf(inImported) || std::fabs(inImported) <= 9007199254740992.0)
		return inImported == inBag;
	return std::fabs(inImported - inBag) <= std::fabs(inImported) * 1e-12;
}

std::u16string Units(const VString& inText)
{
	return std::u16string(reinterpret_cast<const char16_t*>(inText.GetCPointer()), size_t(inText.GetLength()));
}

// The name with each lone surrogate as U+FFFD: a key is stored in UTF-8, which cannot hold one.
std::u16string Replaced(const std::u16string& inName)
{
	std::u16string name;
	for (size_t i = 0; i < inName.size(); ++i)
	{
		const char16_t unit = inName[i];
		const bool high = unit >= 0xD800 && unit <= 0xDBFF;
		if (high && i + 1 < inName.size() && inName[i + 1] >= 0xDC00 && inName[i + 1] <= 0xDFFF)
		{
			name.push_back(unit);
			name.push_back(inName[++i]);
		}
		else
			name.push_back(unit >= 0xD800 && unit <= 0xDFFF ? char16_t(0xFFFD) : unit);
	}
	return name;
}

// The bag's JSON text with each null value written as the empty string. The writer writes null
// for a value that has no JSON form (a real that is NaN or infinite), and null reads back as a
// string marked null, which the bag's packed store keeps as the empty string.
VString NullsAsEmptyStrings(const VString& inText)
{
	VString text;
	const UniChar* units = inText.GetCPointer();
	const int32 length = inText.GetLength();
	bool inString = false;
	for (int32 i = 0; i < length; ++i)
	{
		const UniChar unit = units[i];
		if (inString)
		{
			text.AppendUniChar(unit);
			if (unit == u'\\' && i + 1 < length)
				text.AppendUniChar(units[++i]);
			else if (unit == u'"')
				inString = false;
		}
		else if (unit == u'n' && i + 3 < length && units[i + 1] == u'u' && units[i + 2] == u'l' && units[i + 3] == u'l')
		{
			text.AppendCString("\"\"");
			i += 3;
		}
		else
		{
			text.AppendUniChar(unit);
			inString = unit == u'"';
		}
	}
	return text;
}

bool Holds(const std::set<std::u16string>& inNames, const VString& inName)
{
	return inNames.count(Units(inName)) != 0 || inNames.count(Replaced(Units(inName))) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	fuzz::InitToolbox();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize)
{
	if (inSize < 1)
		return 0;
	const uint32 options = ((inData[0] & 1) ? kJSONImportStrict : 0) | ((inData[0] & 2) ? 0x200 : 0);
	const VString text = fuzz::TextOf(inData + 1, inSize - 1);
	StErrorContextInstaller errors(false, true);
	VRefPtr<VValueBag> bag(new VValueBag(), true);
	{
		VJSONImporter importer(text, options);
		if (importer.JSONObjectToBag(*bag) != VE_OK)
			return 0;
	}
	// Each number of the object's own members reads as the JSON importer reads it.
	VJSONValue imported;
	if (VJSONImporter::ParseString(text, imported, options & kJSONImportStrict) == VE_OK && imported.GetObject() != nullptr)
	{
		const VJSONObject* object = imported.GetObject();
		// The binary payload member refills the whole bag.
		const bool refilled = !object->GetProperty(VString("__PRIVATE_BINARY_OBJECT")).IsUndefined();
		std::set<std::u16string> attributes, elements;
		for (int32 i = 1; i <= bag->GetAttributesCount(); ++i)
		{
			VString name;
			bag->GetNthAttribute(i, &name);
			attributes.insert(Units(name));
		}
		for (int32 i = 1; i <= bag->GetElementNamesCount(); ++i)
		{
			VString name;
			bag->GetNthElementName(i, &name);
			elements.insert(Units(name));
		}
		for (VJSONPropertyConstOrderedIterator i(object, true); i.IsValid() && !refilled; ++i)
		{
			// Every member is kept under its own name (a lone surrogate may become U+FFFD): a
			// scalar as an attribute, an object as a child bag.
			const VJSONValue& member = i.GetValue();
			const StPackedDictionaryKey key(i.GetName());
			if (i.GetName() == VString("__CDATA"))
				continue;
			if (member.GetObject() != nullptr && !Holds(elements, i.GetName()))
				fuzz::Broken("an object member is not a child bag under its name", fuzz::UTF8Of(i.GetName()));
			if (member.GetObject() == nullptr && member.GetArray() == nullptr && !Holds(attributes, i.GetName()))
				fuzz::Broken("a scalar member is not an attribute under its name", fuzz::UTF8Of(i.GetName()));
			if (!member.IsNumber())
				continue;
			const VValueSingle* attribute = bag->GetAttribute(key);
			if (attribute != nullptr && !SameNumber(member.GetNumber(), attribute->GetReal()))
				fuzz::Broken("the bag reader reads a number otherwise than the JSON importer",
							 fuzz::UTF8Of(i.GetName()) + ": " + std::to_string(member.GetNumber()) + " against " +
								 std::to_string(attribute->GetReal()));
		}
	}
	VString first;
	if (bag->GetJSONString(first) != VE_OK)
		fuzz::Broken("a bag read from JSON does not write as JSON");
	VRefPtr<VValueBag> again(new VValueBag(), true);
	if (again->FromJSONString(first) != VE_OK)
		fuzz::Broken("the bag's JSON text does not read back", fuzz::UTF8Of(first));
	VString second;
	again->GetJSONString(second);
	if (second != NullsAsEmptyStrings(first))
		fuzz::Broken("the bag's JSON text reads back as another bag", fuzz::UTF8Of(first) + "\n" + fuzz::UTF8Of(second));
	VString xml;
	bag->DumpXML(xml, VString("bag"), true);
	VPtrStream out;
	out.OpenWriting();
	bag->WriteToStream(&out);
	out.CloseWriting(true);
	return 0;
}
