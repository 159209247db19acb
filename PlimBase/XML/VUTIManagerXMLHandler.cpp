/*
 * Turns the events of a property-list parse into VUTI objects. StartElement answers with the
 * handler for what lies inside the element, so control passes from the root to a declaration list,
 * then to one declaration, and from there to its tag dictionary or string arrays. A key's text is
 * gathered first and decides how the element after it is read. Text is appended, so a value
 * delivered in several pieces comes out whole. The finished VUTI reaches the manager when its dict
 * ends.
 */
#include "VUTIManagerXMLHandler.h"

namespace plim
{

namespace
{

const VString kKeyTagName("key");
const VString kArrayTagName("array");
const VString kDictTagName("dict");
const VString kStringTagName("string");

// Accepts just the tag classes for which the specification handler keeps a text buffer.
bool IsTagClass(const VString& inKey)
{
	return SameUTIText(inKey, kUTTagClassFilenameExtension7J) || SameUTIText(inKey, kUTTagClassOSType7J) ||
		   SameUTIText(inKey, kUTTagClassMIMEType7J);
}

} // namespace

// Root

IXMLHandler* VUTIManagerXMLHandler::StartElement(const VString& inElementName)
{
	// Tested before fLastKey is cleared below. An array after any other key stays with this
	// handler, which walks through it and so finds lists nested deeper.
	if ((SameUTIText(fLastKey, kUTExportedTypeDeclarationsKey7J) || SameUTIText(fLastKey, kUTImportedTypeDeclarationsKey7J)) &&
		SameUTIText(inElementName, kArrayTagName))
		return new VUTIManagerArrayHandler(fManager);
	if (SameUTIText(inElementName, kKeyTagName))
		fInKey = true;
	fCurrentElement = inElementName;
	// A key speaks only for the element right after it; clearing also gives the next key's text an
	// empty start.
	fLastKey.Clear();
	// A new handler is returned with its creation reference, so returning this must add one to
	// match.
	Retain();
	return this;
}

void VUTIManagerXMLHandler::SetText(const VString& inText)
{
	// fCurrentElement still says key after the key has closed, so fInKey is what keeps white space
	// before the next tag out of fLastKey.
	if (inText.GetLength() > 0 && fInKey && SameUTIText(fCurrentElement, kKeyTagName))
		fLastKey.AppendString(inText);
}

void VUTIManagerXMLHandler::EndElement(const VString&) { fInKey = false; }

// Declaration list

IXMLHandler* VUTIManagerArrayHandler::StartElement(const VString& inElementName)
{
	// A fresh handler for each dict keeps keys and values of one declaration out of the next.
	if (SameUTIText(inElementName, kDictTagName))
		return new VUTIManagerUTIHandler(fManager);
	return nullptr;
}

// One declaration

VUTIManagerUTIHandler::VUTIManagerUTIHandler(VUTIManager* inManager) : fManager(inManager), fType(new VUTI) {}

// Drops the constructor's reference. The child handlers use the same VUTI without retaining it, so
// they must not outlive this handler.
VUTIManagerUTIHandler::~VUTIManagerUTIHandler() { fType->Release(); }

IXMLHandler* VUTIManagerUTIHandler::StartElement(const VString& inElementName)
{
	fCurrentElement = inElementName;
	// The stack tells an inner end from the end of the declaration's own dict: a key and its
	// string take its size through 1, 0, 1, 0, and the next end finds it empty.
	fOpenElements.push_back(inElementName);
	IXMLHandler* result = this;
	// With no key waiting, this element is a key or a value without one, so its text must not go
	// to the previous value's property.
	if (fPendingKey.GetLength() == 0)
		fValueKey.Clear();
	else if (SameUTIText(inElementName, kStringTagName) &&
			 (SameUTIText(fPendingKey, kUTTypeIdentifierKey7J) || SameUTIText(fPendingKey, kUTTypeDescriptionKey7J)))
		fValueKey = fPendingKey;
	else if (SameUTIText(inElementName, kArrayTagName) && SameUTIText(fPendingKey, kUTTypeConformsToKey7J))
	{
		// The child handler receives the end of this array, so the entry pushed above must go now;
		// left in, it would keep the stack from emptying and the declaration from being
		// registered.
		fOpenElements.pop_back();
		result = new VUTIManagerUTIKeyArrayStringHandler(fManager, fType, fPendingKey);
	}
	else if (SameUTIText(inElementName, kDictTagName) && SameUTIText(fPendingKey, kUTTypeTagSpecificationKey7J))
	{
		fOpenElements.pop_back();
		result = new VUTIManagerUTIKeyUTISpecificationHandler(fManager, fType);
	}
	else
		fValueKey.Clear();
	if (SameUTIText(inElementName, kKeyTagName) || SameUTIText(inElementName, kStringTagName))
		fInText = true;
	// Cleared only after the branches above have compared or copied it.
	fPendingKey.Clear();
	if (result == this)
		Retain();
	return result;
}

void VUTIManagerUTIHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText)
		return;
	if (SameUTIText(fCurrentElement, kKeyTagName))
		fPendingKey.AppendString(inText);
	else if (SameUTIText(fCurrentElement, kStringTagName))
	{
		// Extends what the VUTI already holds, since the setter takes the whole text.
		if (SameUTIText(fValueKey, kUTTypeIdentifierKey7J))
			fType->SetIdentifier(VString(fType->GetIdentifier()).AppendString(inText));
		else if (SameUTIText(fValueKey, kUTTypeDescriptionKey7J))
			fType->SetDescription(VString(fType->GetDescription()).AppendString(inText));
	}
}

void VUTIManagerUTIHandler::EndElement(const VString&)
{
	// No inner element is open, so this is the end of the declaration's dict and the VUTI is
	// complete. Returning here also avoids popping an empty vector.
	if (fOpenElements.empty())
	{
		fManager->AddNewUTI(fType);
		fInText = false;
		return;
	}
	fInText = false;
	fOpenElements.pop_back();
}

// The UTTypeTagSpecification dictionary: each key names a tag class (extensions, MIME types, ...)

IXMLHandler* VUTIManagerUTIKeyUTISpecificationHandler::StartElement(const VString& inElementName)
{
	fCurrentElement = inElementName;
	if (SameUTIText(inElementName, kKeyTagName) || SameUTIText(inElementName, kStringTagName))
		fInText = true;
	IXMLHandler* result = this;
	// A tag class may hold a single string, read here, or an array of strings, passed to a handler
	// of its own with the key.
	if (SameUTIText(inElementName, kStringTagName) && IsTagClass(fPendingKey))
		fTagClass = fPendingKey;
	else if (SameUTIText(inElementName, kArrayTagName) && fPendingKey.GetLength() > 0)
		result = new VUTIManagerUTIKeyArrayStringHandler(fManager, fType, fPendingKey);
	fPendingKey.Clear();
	if (result == this)
		Retain();
	return result;
}

void VUTIManagerUTIKeyUTISpecificationHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText)
		return;
	if (SameUTIText(fCurrentElement, kKeyTagName))
		fPendingKey.AppendString(inText);
	else if (SameUTIText(fCurrentElement, kStringTagName))
	{
		if (SameUTIText(fTagClass, kUTTagClassFilenameExtension7J))
			fExtension.AppendString(inText);
		else if (SameUTIText(fTagClass, kUTTagClassOSType7J))
			fOSType.AppendString(inText);
		else if (SameUTIText(fTagClass, kUTTagClassMIMEType7J))
			fMIMEType.AppendString(inText);
	}
}

void VUTIManagerUTIKeyUTISpecificationHandler::EndElement(const VString&)
{
	// Ends of key elements also arrive here, but find the buffers empty and add nothing.
	if (fExtension.GetLength() > 0)
		fType->AddExtension(fExtension);
	else if (fOSType.GetLength() > 0)
		fType->AddOSType(fOSType);
	else if (fMIMEType.GetLength() > 0)
		fType->AddMIMEType(fMIMEType);
	fInText = false;
	fExtension.Clear();
	fOSType.Clear();
	fMIMEType.Clear();
}

// Array of strings

IXMLHandler* VUTIManagerUTIKeyArrayStringHandler::StartElement(const VString& inElementName)
{
	if (SameUTIText(inElementName, kStringTagName))
		fInText = true;
	fCurrentElement = inElementName;
	Retain();
	return this;
}

void VUTIManagerUTIKeyArrayStringHandler::SetText(const VString& inText)
{
	if (inText.GetLength() == 0 || !fInText || !SameUTIText(fCurrentElement, kStringTagName))
		return;
	if (SameUTIText(fKey, kUTTypeConformsToKey7J))
		fConformsTo.AppendString(inText);
	else if (SameUTIText(fKey, kUTTagClassFilenameExtension7J))
		fExtension.AppendString(inText);
	else if (SameUTIText(fKey, kUTTagClassOSType7J))
		fOSType.AppendString(inText);
	else if (SameUTIText(fKey, kUTTagClassMIMEType7J))
		fMIMEType.AppendString(inText);
}

void VUTIManagerUTIKeyArrayStringHandler::EndElement(const VString&)
{
	// An empty array ends without a string having started, and stops here.
	if (!SameUTIText(fCurrentElement, kStringTagName))
		return;
	if (SameUTIText(fKey, kUTTypeConformsToKey7J))
	{
		if (fConformsTo.GetLength() > 0)
		{
			// Only the parent's identifier is known at this point, so a VUTI carrying just that,
			// marked temporary, is added as the parent.
			VRefPtr<VUTI> placeholder(new VUTI, true);
			placeholder->SetIdentifier(fConformsTo);
			placeholder->SetTemporary(true);
			fType->AddParentUTI(placeholder.Get());
		}
	}
	else if (SameUTIText(fKey, kUTTagClassFilenameExtension7J) && fExtension.GetLength() > 0)
		fType->AddExtension(fExtension);
	else if (SameUTIText(fKey, kUTTagClassOSType7J) && fOSType.GetLength() > 0)
		fType->AddOSType(fOSType);
	else if (SameUTIText(fKey, kUTTagClassMIMEType7J) && fMIMEType.GetLength() > 0)
		fType->AddMIMEType(fMIMEType);
	// Without this, "jpg" followed by "jpeg" would add "jpgjpeg" as the second extension. The
	// array's own end then finds nothing left to add.
	fConformsTo.Clear();
	fExtension.Clear();
	fOSType.Clear();
	fMIMEType.Clear();
	fInText = false;
}

} // namespace plim
