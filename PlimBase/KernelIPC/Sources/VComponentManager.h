#pragma once
// The component registry: objects of the interface `CComponent`, named by a four-character type,
// are created on demand by a creator function registered in the process or by a component
// library (a shared library exporting "Main", "GetNthComponentType" and "CreateComponent"). The
// registry hands out shared instances or new ones, selects components by family and refuses a
// new component whose required components are missing or too old. It also tells which
// localisation folder of a component folder fits the user's language.
//
//   VComponentManager::Init();
//   VComponentManager::RegisterComponentCreator('Spel', CreateSpeller, false);
//   CComponent* speller = VComponentManager::RetainComponent('Spel', kCOMPONENT_ANY_FAMILY);
//   ...
//   speller->Release();

#include <atomic>

#include "PlimTypes.h"
#include "VArrayOf.h"
#include "VError.h"

namespace plim
{

class VCriticalSection;
class VFilePath;
class VFolder;
class VLibrary;

// A component, implemented outside the registry. Components are reference-counted: whoever gets
// one from the registry owns one reference and gives it back with Release. The operations keep
// this order, which component libraries built against this header rely on.
class CComponent
{
public:
	virtual int32 Retain(const char* inDebugInfo = nullptr) = 0;
	virtual int32 Release(const char* inDebugInfo = nullptr) = 0;
	// The current number of references, for diagnosis (the registry does not call it).
	virtual int32 GetRefCount() = 0;
	// The requirements block (see VComponentRequirementsHeader), or null. The block is handed
	// over: it comes from VMemory::NewPtr and the caller frees it with VMemory::DisposePtr.
	virtual void* RetainRequirements() = 0;
	virtual uint32 GetComponentType() = 0;
	virtual uint32 GetComponentFamily() = 0;

protected:
	// Components are destroyed through their own Release, never by the registry.
	~CComponent() = default;
};

// The family that matches any family.
constexpr uint32 kCOMPONENT_ANY_FAMILY = FourCC("BBBB");

// The requirements block, in the process's byte order: this header, then fCount entries of
// VComponentRequirement. The registry reads the format, the size, the component's own version
// and the entries; the other bytes are the component's own.
struct VComponentRequirementsHeader
{
	int32 fFormatVersion;	 // at least kCOMPONENT_REQUIREMENTS_FORMAT
	uint32 fSize;			 // the whole block, at least kCOMPONENT_REQUIREMENTS_MIN_SIZE
	uint8 fReserved1[12];
	uint32 fComponentVersion;
	uint8 fReserved2[16];
	int32 fCount;
};
struct VComponentRequirement
{
	uint32 fType;
	int32 fMinimalVersion;	  // kCOMPONENT_ANY_VERSION: any version
};
static_assert(sizeof(VComponentRequirementsHeader) == 44 && sizeof(VComponentRequirement) == 8);
constexpr int32 kCOMPONENT_REQUIREMENTS_FORMAT = 0x10000;
constexpr uint32 kCOMPONENT_REQUIREMENTS_MIN_SIZE = 52;
constexpr int32 kCOMPONENT_ANY_VERSION = -1;

// The entry points of a component library and the selectors passed to "Main".
using ComponentCreatorProc = CComponent* (*)(uint32 inType, uint32 inFamily);
using ComponentMainProc = void (*)(uint32 inSelector, VLibrary* inLibrary);
using ComponentGetNthTypeProc = bool (*)(int32 inIndex, uint32& outType);
using ComponentCreateProc = CComponent* (*)(uint32 inType, uint32 inFamily);

constexpr const char kDEFAULT_MAIN_SYMBOL[] = "Main";
constexpr const char kDEFAULT_GET_TYPES_SYMBOL[] = "GetNthComponentType";
constexpr const char kDEFAULT_CREATE_SYMBOL[] = "CreateComponent";
constexpr const char kDEFAULT_LOCK_SYMBOL[] = "Lock";
constexpr const char kDEFAULT_UNLOCK_SYMBOL[] = "UnLock";
constexpr const char kDEFAULT_CAN_UNLOAD_SYMBOL[] = "CanUnloadLibrary";
constexpr uint32 kCOMPONENT_LIBRARY_REGISTER = FourCC("regs");
constexpr uint32 kCOMPONENT_LIBRARY_LEAVE = FourCC("leav");

// The registry's error numbers (besides VE_INVALID_PARAMETER for a null component and
// VE_MEMORY_FULL when an array cannot grow).
constexpr VError VE_COMPONENT_MANAGER_NOT_INITIALIZED = MakeKernelError(1000);
constexpr VError VE_COMPONENT_NOTHING_TO_REMOVE = MakeKernelError(1001);
constexpr VError VE_COMPONENT_ALREADY_REGISTERED = MakeKernelError(1002);
constexpr VError VE_COMPONENT_NOT_REGISTERED = MakeKernelError(1003);
constexpr VError VE_COMPONENT_LIBRARY_INCOMPLETE = MakeKernelError(1004);
constexpr VError VE_COMPONENT_LIBRARY_CANNOT_LOAD = MakeKernelError(1008);

// All static. Any task may use it once Init has run. Operations answering a VError answer 0
// on success.
class VComponentManager
{
public:
	// Creates the registry (true at once when it exists). DeInit deletes it: calls that begin
	// after it answer as before Init, and it waits for the calls under way on other tasks to
	// end (so it must not be called while such a call waits for the caller); called from code
	// the registry runs (a library's "Main", a creator), it does nothing. The registry's
	// references on the shared instances and the libraries are given back; the libraries' code
	// stays mapped.
	static bool Init();
	static void DeInit();
	static bool IsInitialized();

	// Creator functions. Registering again replaces the creator in place, except that the same
	// creator again without inOverwrite answers VE_COMPONENT_ALREADY_REGISTERED.
	static VError RegisterComponentCreator(uint32 inType, ComponentCreatorProc inCreator, bool inOverwrite);
	static VError UnRegisterComponentCreator(uint32 inType, ComponentCreatorProc inCreator);

	// Component libraries: every type the library names is served by it, unless a creator is
	// registered for the type. Once its "Main" has run, a library's code stays mapped for the
	// rest of the process, past its removal and DeInit: components it made, creators and
	// instances it registered may run its code at any time ("CanUnloadLibrary" is not asked).
	// Registered again, the same code (and its statics) hears "Main" again. Two tasks
	// registering one file at once register it once; the other is answered
	// VE_COMPONENT_ALREADY_REGISTERED. A "Main" or "GetNthComponentType" that throws registers
	// nothing of the library (a "Main" that took 'regs' without throwing hears 'leav'): the call
	// raises and answers VE_COMPONENT_LIBRARY_CANNOT_LOAD, and the file may be registered again.
	// What the library's code registered on the registering thread during the failed call
	// (creators, shared instances, other libraries) is taken back too, as far as no other call
	// changed it since: a creator it replaced is put back. A
	// removal is done whatever its "Main" throws; a creator or "CreateComponent" that throws
	// makes no component, and a component whose requirements throw is unavailable.
	static VError RegisterComponentLibrary(const VFilePath& inPath);
	static VError UnRegisterComponentLibrary(const VFilePath& inPath);

	// Forgets a type, whatever serves it.
	static VError UnRegisterComponentType(uint32 inType);
	static bool IsComponentAvailable(uint32 inType);

	// A shared instance of the type whose family is inFamily (any with kCOMPONENT_ANY_FAMILY),
	// made and shared on first request; one reference for the caller; null when none can be had.
	static CComponent* RetainComponent(uint32 inType, uint32 inFamily);
	// A new component, one reference for the caller; null when the type is not registered, none
	// is made or, unless inSkipCheck, its requirements are not met.
	static CComponent* RetainUniqueComponent(uint32 inType, uint32 inFamily, bool inSkipCheck);
	// Appends a shared instance of every registered type of the family (one reference each);
	// false for a null array.
	static bool RetainComponentsOfFamily(uint32 inFamily, VArrayOf<CComponent*>* outComponents);

	// The shared instances. The registry holds one reference on each (given back when the
	// instance is unregistered, or at DeInit).
	static VError RegisterComponentInstance(CComponent* inComponent);
	static VError UnRegisterComponentInstance(CComponent* inComponent);

	// Whether the components the component requires exist in the versions it needs; the answer
	// is kept per type until reset. With inKeepRequired, the required components made for a
	// successful check are kept alive for the rest of the process.
	static bool CheckComponentRequirements(CComponent* inComponent, bool inKeepRequired);
	// Drops a kept answer: with inUnavailable only a negative one, otherwise only a positive
	// one of a type that has requirements. Whether it dropped.
	static bool ResetComponentRequirements(uint32 inType, bool inUnavailable);

	// The localisation of a folder that fits a dialect: the folder itself, or its
	// "Contents/Resources" subfolder for a bundle, is searched for "<language>.lproj" folders.
	// Dialect 0 asks for the main bundle's localisation the user prefers (US English without
	// one). The answer is the dialect when a folder of it exists, else 1033 when an English
	// folder exists, else the dialect of the last localisation folder walked, and 0xFFFFFFFE
	// (-2) when that one is no known language, when there is none, or for a null or missing
	// folder. Needs no Init.
	static DialectCode GetLocalizationLanguage(VFolder* inFolder, bool inIsBundle, DialectCode inDialect);

private:
	static bool _AppendType(uint32 inType, ComponentCreatorProc inCreator, VLibrary* inLibrary);
	static void _RemoveType(int32 inPosition);
	// Gives a creator registered by a registration that failed its place back to the one it
	// replaced (null: none), unless another registration changed it since; the entry goes when
	// nothing else serves the type.
	static void _TakeBackCreator(uint32 inType, ComponentCreatorProc inRegistered, ComponentCreatorProc inReplaced);
	static bool _IsChecked(uint32 inType);
	static bool _IsBeingChecked(uint32 inType);
	// Loads a library listed as being registered, calls its "Main" and gives it its types.
	static VError _RegisterListedLibrary(VLibrary* inLibrary, const VFilePath& inPath);

	// Registered types: three parallel arrays (type, creator or null, library or null with one
	// reference per entry).
	static VArrayOf<uint32>* sComponentTypes;
	static VArrayOf<ComponentCreatorProc>* sComponentProcs;
	static VArrayOf<VLibrary*>* sComponentLibraries;
	// Shared instances, one reference held on each.
	static VArrayOf<CComponent*>* sComponentInstances;
	// Kept answers of requirement checks: type, availability, whether the check passed a
	// requirement.
	static VArrayOf<uint32>* sComponentChecked;
	static VArrayOf<bool>* sComponentIsAvailable;
	static VArrayOf<bool>* sComponentHasRequirements;
	// Types whose check is under way (breaks cycles of components that require each other).
	static VArrayOf<uint32>* sComponentChecking;
	// Lock order: the checking lock before the type lock and the cache lock; the type lock
	// before the cache lock. The instance lock is taken with no other lock of the registry held
	// but the checking lock, and no lock is held while creators or library code run, except
	// the checking lock of a check under way.
	static VCriticalSection* sAccessingTypes;
	static VCriticalSection* sAccessingInstances;
	static VCriticalSection* sAccessingChecked;
	static VCriticalSection* sAccessingChecking;
	static std::atomic<bool> sIsInitialized;
};

} // namespace plim
