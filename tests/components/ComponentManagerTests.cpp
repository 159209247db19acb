// The component registry: creator functions, shared and new instances, families, requirement
// checks, a real component library (tests/components/fixture) and tasks using it at once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ComponentTestSupport.h"
#include "VComponentManager.h"
#include "VErrorContext.h"
#include "VFileError.h"
#include "VLibrary.h"
#include "VMemory.h"

namespace fs = std::filesystem;

namespace
{

// A step of the fixture library at which one thread is to be held, and whether it is let go.
std::mutex sHoldMutex;
std::string sHoldStep;
std::atomic<bool> sHeld{false};
std::atomic<bool> sLetGo{false};
thread_local bool tHeld = false;

// The steps of the fixture library that throw while armed.
std::mutex sThrowMutex;
std::set<std::string> sThrowSteps;

} // namespace

extern "C" bool PlimComponentLibraryThrows(const char* inStep)
{
	std::lock_guard<std::mutex> guard(sThrowMutex);
	return sThrowSteps.count(inStep) != 0;
}

// The library the fixture library's "Main" registers in its turn; none while empty.
std::string sLibraryToRegister;

extern "C" const char* PlimComponentLibraryToRegister()
{
	return sLibraryToRegister.empty() ? nullptr : sLibraryToRegister.c_str();
}

// Called by the fixture library at its steps: the first thread to reach the armed step stays
// there until the test lets it go.
extern "C" bool PlimComponentLibraryHolds(const char* inStep)
{
	if (!tHeld)
	{
		std::lock_guard<std::mutex> guard(sHoldMutex);
		if (sHoldStep.empty() || sHoldStep != inStep)
			return false;
		sHoldStep.clear();
		tHeld = true;
		sHeld = true;
	}
	if (!sLetGo)
		return true;
	tHeld = false;
	return false;
}

namespace plim::test
{
namespace
{

// Arms the hold at a step of the fixture library; the returned object lets the thread go.
class StHold
{
public:
	explicit StHold(const char* inStep)
	{
		std::lock_guard<std::mutex> guard(sHoldMutex);
		sHoldStep = inStep;
		sHeld = false;
		sLetGo = false;
	}
	~StHold()
	{
		LetGo();
		std::lock_guard<std::mutex> guard(sHoldMutex);
		sHoldStep.clear();
	}
	void WaitUntilHeld() const
	{
		while (!sHeld)
			std::this_thread::yield();
	}
	void LetGo() { sLetGo = true; }
};

constexpr uint32 kFamX = FourCC("FamX");
constexpr uint32 kFamY = FourCC("FamY");
constexpr uint32 kAny = kCOMPONENT_ANY_FAMILY;

enum class Block
{
	kNone,
	kValid,
	kOldFormat,	   // format 0xFFFF
	kShort,		   // 51 bytes
	kCountTooLarge, // says 1000 entries in a block with room for one
	kThrows		   // RetainRequirements throws
};

// What the test creators make for a type.
struct Spec
{
	Spec(uint32 inFamily = kFamX, uint32 inVersion = 1, Block inBlock = Block::kValid,
		 std::vector<VComponentRequirement> inNeeds = {})
		: family(inFamily), version(inVersion), block(inBlock), needs(std::move(inNeeds))
	{
	}
	uint32 family;
	uint32 version;
	Block block;
	std::vector<VComponentRequirement> needs;
	// A shared instance of this type is asked for while the component is made.
	uint32 usesShared = 0;
};

std::mutex sSpecsMutex;
std::map<uint32, Spec> sSpecs;
std::map<uint32, int> sMade;
std::atomic<int> sLive{0};
// The components alive, so a test can find and give back those the registry keeps for good.
std::set<CComponent*> sAlive;

class TestComponent final : public CComponent
{
public:
	TestComponent(uint32 inType, uint32 inFamily, const Spec& inSpec, int inCreator)
		: fType(inType), fFamily(inFamily), fSpec(inSpec), fCreator(inCreator)
	{
		++sLive;
		{
			std::lock_guard<std::mutex> guard(sSpecsMutex);
			sAlive.insert(this);
		}
		if (fSpec.usesShared != 0)
			fShared = VComponentManager::RetainComponent(fSpec.usesShared, kAny);
	}

	int32 Retain(const char*) override { return ++fCount; }
	int32 Release(const char*) override
	{
		int32 count = --fCount;
		if (count == 0)
			delete this;
		return count;
	}
	int32 GetRefCount() override { return fCount; }
	void* RetainRequirements() override
	{
		if (fSpec.block == Block::kNone)
			return nullptr;
		if (fSpec.block == Block::kThrows)
			throw std::runtime_error("requirements refused");
		const size_t entries = fSpec.needs.size();
		uint32 size = uint32(sizeof(VComponentRequirementsHeader) + 8 * entries);
		if (size < kCOMPONENT_REQUIREMENTS_MIN_SIZE)
			size = kCOMPONENT_REQUIREMENTS_MIN_SIZE;
		if (fSpec.block == Block::kShort)
			size = kCOMPONENT_REQUIREMENTS_MIN_SIZE - 1;
		auto* header = static_cast<VComponentRequirementsHeader*>(VMemory::NewPtrClear(size, int(FourCC("treq"))));
		header->fFormatVersion = fSpec.block == Block::kOldFormat ? 0xFFFF : kCOMPONENT_REQUIREMENTS_FORMAT;
		header->fSize = size;
		header->fComponentVersion = fSpec.version;
		header->fCount = fSpec.block == Block::kCountTooLarge ? 1000 : int32(entries);
		if (fSpec.block != Block::kShort && entries > 0)
			std::memcpy(reinterpret_cast<char*>(header) + sizeof(*header), fSpec.needs.data(), 8 * entries);
		return header;
	}
	uint32 GetComponentType() override { return fType; }
	uint32 GetComponentFamily() override { return fFamily; }

	int GetCreator() const { return fCreator; }

private:
	~TestComponent()
	{
		if (fShared != nullptr)
			fShared->Release();
		{
			std::lock_guard<std::mutex> guard(sSpecsMutex);
			sAlive.erase(this);
		}
		--sLive;
	}

	uint32 fType;
	uint32 fFamily;
	Spec fSpec;
	int fCreator;
	CComponent* fShared = nullptr;
	std::atomic<int32> fCount{1};
};

// Makes a component of a type of sSpecs for its family or any family, as a creator serving
// one family does; null otherwise.
CComponent* Make(uint32 inType, uint32 inFamily, int inCreator)
{
	Spec spec;
	{
		std::lock_guard<std::mutex> guard(sSpecsMutex);
		auto found = sSpecs.find(inType);
		if (found == sSpecs.end())
			return nullptr;
		spec = found->second;
		if (inFamily != kAny && inFamily != spec.family)
			return nullptr;
		++sMade[inType];
	}
	return new TestComponent(inType, spec.family, spec, inCreator);
}
CComponent* CreateOne(uint32 inType, uint32 inFamily) { return Make(inType, inFamily, 1); }
CComponent* CreateTwo(uint32 inType, uint32 inFamily) { return Make(inType, inFamily, 2); }

int CreatorOf(CComponent* inComponent)
{
	return inComponent != nullptr ? static_cast<TestComponent*>(inComponent)->GetCreator() : 0;
}

int MadeCount(uint32 inType)
{
	std::lock_guard<std::mutex> guard(sSpecsMutex);
	return sMade[inType];
}

class ComponentRegistry : public ComponentFolder
{
protected:
	void SetUp() override
	{
		ComponentFolder::SetUp();
		sSpecs.clear();
		sMade.clear();
		ASSERT_TRUE(VComponentManager::Init());
	}
	void TearDown() override
	{
		VComponentManager::DeInit();
		// Every component was given back exactly once: by the test or by the registry.
		EXPECT_EQ(sLive.load(), 0);
		ComponentFolder::TearDown();
	}
	void Define(uint32 inType, Spec inSpec)
	{
		std::lock_guard<std::mutex> guard(sSpecsMutex);
		sSpecs[inType] = std::move(inSpec);
	}
	void DefineAndRegister(uint32 inType, Spec inSpec = Spec())
	{
		Define(inType, std::move(inSpec));
		ASSERT_EQ(VComponentManager::RegisterComponentCreator(inType, CreateOne, false), VE_OK);
	}
};

TEST_F(ComponentRegistry, EveryOperationRefusesBeforeInitAndAfterDeInit)
{
	VComponentManager::DeInit();
	EXPECT_FALSE(VComponentManager::IsInitialized());
	const VError notInitialised = VE_COMPONENT_MANAGER_NOT_INITIALIZED;
	const VFilePath library = PosixFilePath(PLIM_COMPONENT_LIBRARY);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(library), notInitialised);
		EXPECT_EQ(context.GetLastError(), notInitialised);
	}
	EXPECT_EQ(VComponentManager::RegisterComponentCreator(FourCC("Aaaa"), CreateOne, false), notInitialised);
	EXPECT_EQ(VComponentManager::UnRegisterComponentCreator(FourCC("Aaaa"), CreateOne), notInitialised);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(library), notInitialised);
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(FourCC("Aaaa")), notInitialised);
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(nullptr), notInitialised);
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(nullptr), notInitialised);
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("Aaaa")));
	EXPECT_EQ(VComponentManager::RetainComponent(FourCC("Aaaa"), kAny), nullptr);
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(FourCC("Aaaa"), kAny, true), nullptr);
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(FourCC("Aaaa"), true));
	// Init again after DeInit, and a second Init is harmless.
	EXPECT_TRUE(VComponentManager::Init());
	EXPECT_TRUE(VComponentManager::Init());
	EXPECT_TRUE(VComponentManager::IsInitialized());
}

TEST_F(ComponentRegistry, CreatorMakesANewComponentEachTime)
{
	const uint32 type = FourCC("Spel");
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(type));
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(type, kAny, false), nullptr);
	DefineAndRegister(type);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(type));
	CComponent* first = VComponentManager::RetainUniqueComponent(type, kAny, false);
	CComponent* second = VComponentManager::RetainUniqueComponent(type, kFamX, false);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	EXPECT_NE(first, second);
	EXPECT_EQ(first->GetRefCount(), 1);
	EXPECT_EQ(first->GetComponentType(), type);
	// A creator that does not serve the family makes nothing.
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(type, kFamY, false), nullptr);
	first->Release();
	second->Release();
	EXPECT_EQ(sLive.load(), 0);
}

TEST_F(ComponentRegistry, CreatorRegistrationReplacementAndRemoval)
{
	const uint32 type = FourCC("Spel");
	Define(type, Spec());
	struct Step
	{
		const char* what;
		bool remove;
		ComponentCreatorProc creator;
		bool overwrite;
		VError answer;
		int servedBy;	 // the creator that makes the type afterwards, 0: not registered
	};
	const Step steps[] = {
		{"first registration", false, CreateOne, false, VE_OK, 1},
		{"same creator again", false, CreateOne, false, VE_COMPONENT_ALREADY_REGISTERED, 1},
		{"same creator, overwrite", false, CreateOne, true, VE_OK, 1},
		{"another creator replaces", false, CreateTwo, false, VE_OK, 2},
		{"first one back, overwrite", false, CreateOne, true, VE_OK, 1},
		{"removing a creator not in place", true, CreateTwo, false, VE_COMPONENT_NOTHING_TO_REMOVE, 1},
		{"removing the creator in place", true, CreateOne, false, VE_OK, 0},
		{"removing it again", true, CreateOne, false, VE_COMPONENT_NOTHING_TO_REMOVE, 0},
	};
	for (const Step& s : steps)
	{
		VError answer = s.remove ? VComponentManager::UnRegisterComponentCreator(type, s.creator)
								 : VComponentManager::RegisterComponentCreator(type, s.creator, s.overwrite);
		EXPECT_EQ(answer, s.answer) << s.what;
		EXPECT_EQ(VComponentManager::IsComponentAvailable(type), s.servedBy != 0) << s.what;
		CComponent* component = VComponentManager::RetainUniqueComponent(type, kAny, false);
		EXPECT_EQ(CreatorOf(component), s.servedBy) << s.what;
		if (component != nullptr)
			component->Release();
	}
	DefineAndRegister(type);
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(type), VE_OK);
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(type));
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(type), VE_COMPONENT_NOT_REGISTERED);
}

TEST_F(ComponentRegistry, SharedInstanceIsKeptByTheRegistry)
{
	const uint32 type = FourCC("Dict");
	DefineAndRegister(type);
	CComponent* first = VComponentManager::RetainComponent(type, kFamX);
	ASSERT_NE(first, nullptr);
	CComponent* again = VComponentManager::RetainComponent(type, kFamX);
	CComponent* anyFamily = VComponentManager::RetainComponent(type, kAny);
	EXPECT_EQ(again, first);
	EXPECT_EQ(anyFamily, first);
	// The registry's reference and the caller's three.
	EXPECT_EQ(first->GetRefCount(), 4);
	first->Release();
	again->Release();
	anyFamily->Release();
	// Every caller gave its reference back: the instance lives on in the registry and is handed
	// out again, not made anew.
	EXPECT_EQ(sLive.load(), 1);
	CComponent* later = VComponentManager::RetainComponent(type, kFamX);
	EXPECT_EQ(later, first);
	EXPECT_EQ(MadeCount(type), 1);
	EXPECT_EQ(later->GetRefCount(), 2);
	// Unregistered, it is given back by the registry and the next request makes a new one.
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(later), VE_OK);
	EXPECT_EQ(later->GetRefCount(), 1);
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(later), VE_COMPONENT_NOT_REGISTERED);
	later->Release();
	EXPECT_EQ(sLive.load(), 0);
	CComponent* fresh = VComponentManager::RetainComponent(type, kAny);
	ASSERT_NE(fresh, nullptr);
	EXPECT_EQ(MadeCount(type), 2);
	fresh->Release();
	// Nothing to share when nothing can be made.
	EXPECT_EQ(VComponentManager::RetainComponent(FourCC("None"), kAny), nullptr);
	// The one left is given back by DeInit (the fixture checks nothing is left alive).
}

TEST_F(ComponentRegistry, RegisteredInstances)
{
	const uint32 type = FourCC("Inst");
	Define(type, Spec{kFamY});
	CComponent* own = CreateOne(type, kAny);
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(nullptr), VE_INVALID_PARAMETER);
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(nullptr), VE_INVALID_PARAMETER);
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(own), VE_OK);
	EXPECT_EQ(VComponentManager::RegisterComponentInstance(own), VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_EQ(own->GetRefCount(), 2);
	// A registered instance is shared even though its type has no creator.
	CComponent* shared = VComponentManager::RetainComponent(type, kFamY);
	EXPECT_EQ(shared, own);
	EXPECT_EQ(VComponentManager::RetainComponent(type, kFamX), nullptr);
	shared->Release();
	own->Release();
	EXPECT_EQ(sLive.load(), 1);
	EXPECT_EQ(VComponentManager::UnRegisterComponentInstance(own), VE_OK);
	EXPECT_EQ(sLive.load(), 0);
}

TEST_F(ComponentRegistry, ComponentsOfAFamily)
{
	DefineAndRegister(FourCC("Tx01"), Spec{kFamX});
	DefineAndRegister(FourCC("Ty01"), Spec{kFamY});
	DefineAndRegister(FourCC("Tx02"), Spec{kFamX});
	EXPECT_FALSE(VComponentManager::RetainComponentsOfFamily(kFamX, nullptr));
	struct Case
	{
		uint32 family;
		std::vector<uint32> types;	  // in registration order
	};
	const Case cases[] = {
		{kFamX, {FourCC("Tx01"), FourCC("Tx02")}},
		{kFamY, {FourCC("Ty01")}},
		{kAny, {FourCC("Tx01"), FourCC("Ty01"), FourCC("Tx02")}},
		{FourCC("None"), {}},
	};
	for (const Case& c : cases)
	{
		VArrayOf<CComponent*> found;
		EXPECT_TRUE(VComponentManager::RetainComponentsOfFamily(c.family, &found));
		std::vector<uint32> types;
		for (int32 i = 1; i <= found.GetCount(); ++i)
		{
			types.push_back(found[i]->GetComponentType());
			found[i]->Release();
		}
		EXPECT_EQ(types, c.types) << std::hex << c.family;
	}
	// The instances are shared: one made per type whatever the family asked.
	EXPECT_EQ(MadeCount(FourCC("Tx01")), 1);
	EXPECT_EQ(MadeCount(FourCC("Ty01")), 1);
}

TEST_F(ComponentRegistry, RequirementChecks)
{
	const uint32 base = FourCC("Base");
	const uint32 missing = FourCC("Miss");
	DefineAndRegister(base, Spec{kFamX, 3});
	DefineAndRegister(FourCC("Huge"), Spec{kFamX, 0x80000000u});
	struct Case
	{
		const char* what;
		Block block;
		std::vector<VComponentRequirement> needs;
		bool accepted;
	};
	const Case cases[] = {
		{"no requirement", Block::kValid, {}, true},
		{"no block", Block::kNone, {}, false},
		{"format below 0x10000", Block::kOldFormat, {}, false},
		{"block of 51 bytes", Block::kShort, {}, false},
		{"version high enough", Block::kValid, {{base, 2}}, true},
		{"version equal", Block::kValid, {{base, 3}}, true},
		{"version too low", Block::kValid, {{base, 5}}, false},
		{"any version", Block::kValid, {{base, -1}}, true},
		{"versions compare unsigned", Block::kValid, {{FourCC("Huge"), 5}}, true},
		{"type not registered", Block::kValid, {{base, 2}, {missing, -1}}, false},
		{"its own type is skipped", Block::kValid, {{FourCC("Self"), 99}}, true},
		{"entries beyond the block's size are not read", Block::kCountTooLarge, {{base, 2}}, true},
	};
	uint32 type = FourCC("Rq00");
	for (const Case& c : cases)
	{
		++type;
		const uint32 self = c.needs.size() == 1 && c.needs[0].fType == FourCC("Self") ? type : 0;
		Spec spec{kFamX, 1, c.block, c.needs};
		if (self != 0)
			spec.needs[0].fType = self;
		DefineAndRegister(type, spec);
		CComponent* component = VComponentManager::RetainUniqueComponent(type, kAny, false);
		EXPECT_EQ(component != nullptr, c.accepted) << c.what;
		if (component != nullptr)
			component->Release();
		// A refused component and the components made for its check are given back.
		EXPECT_EQ(sLive.load(), 0) << c.what;
		// The check is skipped on request.
		component = VComponentManager::RetainUniqueComponent(type, kAny, true);
		EXPECT_NE(component, nullptr) << c.what;
		component->Release();
	}
}

TEST_F(ComponentRegistry, CheckedAnswersAreKeptUntilReset)
{
	const uint32 base = FourCC("Base");
	const uint32 user = FourCC("User");
	DefineAndRegister(user, Spec{kFamX, 1, Block::kValid, {{base, 2}}});
	// Refused while its requirement is missing, and the answer is kept even once it is there.
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(user, kAny, false), nullptr);
	DefineAndRegister(base, Spec{kFamX, 3});
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(user, kAny, false), nullptr);
	// Only a negative answer goes with true.
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(user, false));
	EXPECT_TRUE(VComponentManager::ResetComponentRequirements(user, true));
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(user, true));
	CComponent* component = VComponentManager::RetainUniqueComponent(user, kAny, false);
	ASSERT_NE(component, nullptr);
	component->Release();
	// A positive answer with requirements goes with false; one without requirements stays.
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(user, true));
	EXPECT_TRUE(VComponentManager::ResetComponentRequirements(user, false));
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(base, false));
	EXPECT_FALSE(VComponentManager::ResetComponentRequirements(FourCC("Nope"), true));
	EXPECT_TRUE(VComponentManager::CheckComponentRequirements(component = CreateOne(base, kAny), false));
	component->Release();
	EXPECT_FALSE(VComponentManager::CheckComponentRequirements(nullptr, false));
}

TEST_F(ComponentRegistry, RefusedBlockIsCheckedAfreshLater)
{
	struct Case
	{
		uint32 type;
		Block bad;
	};
	for (const Case& c : {Case{FourCC("Old "), Block::kOldFormat}, Case{FourCC("Shrt"), Block::kShort}})
	{
		DefineAndRegister(c.type, Spec{kFamX, 1, c.bad});
		EXPECT_EQ(VComponentManager::RetainUniqueComponent(c.type, kAny, false), nullptr);
		EXPECT_FALSE(VComponentManager::ResetComponentRequirements(c.type, true));	// nothing kept
		// The same type with a sound block passes.
		Define(c.type, Spec{kFamX, 1, Block::kValid});
		CComponent* component = VComponentManager::RetainUniqueComponent(c.type, kAny, false);
		EXPECT_NE(component, nullptr);
		if (component != nullptr)
			component->Release();
	}
}

TEST_F(ComponentRegistry, AnyVersionOfACheckedTypeMakesNoComponent)
{
	const uint32 base = FourCC("Base");
	DefineAndRegister(base, Spec{kFamX, 3});
	DefineAndRegister(FourCC("Any1"), Spec{kFamX, 1, Block::kValid, {{base, -1}}});
	DefineAndRegister(FourCC("Ver1"), Spec{kFamX, 1, Block::kValid, {{base, 2}}});
	CComponent* component = VComponentManager::RetainUniqueComponent(FourCC("Any1"), kAny, false);
	ASSERT_NE(component, nullptr);
	component->Release();
	EXPECT_EQ(MadeCount(base), 1);	  // made for the check, which checked it too
	component = VComponentManager::RetainUniqueComponent(FourCC("Ver1"), kAny, false);
	ASSERT_NE(component, nullptr);
	component->Release();
	EXPECT_EQ(MadeCount(base), 2);	  // a minimal version needs the component's own
	// Now checked: any version of it counts as there, nothing is made.
	ASSERT_TRUE(VComponentManager::ResetComponentRequirements(FourCC("Any1"), false));
	component = VComponentManager::RetainUniqueComponent(FourCC("Any1"), kAny, false);
	ASSERT_NE(component, nullptr);
	component->Release();
	EXPECT_EQ(MadeCount(base), 2);
}

TEST_F(ComponentRegistry, KeptRequiredComponentsStayAliveOnlyWhenTheCheckPasses)
{
	const uint32 base = FourCC("Base");
	DefineAndRegister(base, Spec{kFamX, 3});
	DefineAndRegister(FourCC("Miss"), Spec{kFamX, 1, Block::kNone});
	Define(FourCC("Good"), Spec{kFamX, 1, Block::kValid, {{base, 2}}});
	Define(FourCC("Bad "), Spec{kFamX, 1, Block::kValid, {{base, 2}, {FourCC("Miss"), -1}}});
	CComponent* bad = CreateOne(FourCC("Bad "), kAny);
	EXPECT_FALSE(VComponentManager::CheckComponentRequirements(bad, true));
	bad->Release();
	EXPECT_EQ(sLive.load(), 0);	   // the 'Base' made for the failed check was given back

	CComponent* good = CreateOne(FourCC("Good"), kAny);
	EXPECT_TRUE(VComponentManager::CheckComponentRequirements(good, true));
	good->Release();
	// The 'Base' made for the check is kept alive; the test gives it back itself.
	std::vector<CComponent*> kept(sAlive.begin(), sAlive.end());
	ASSERT_EQ(kept.size(), 1u);
	EXPECT_EQ(kept[0]->GetComponentType(), base);
	EXPECT_EQ(kept[0]->GetRefCount(), 1);
	kept[0]->Release();
}

TEST_F(ComponentRegistry, ComponentsRequiringEachOtherAreChecked)
{
	DefineAndRegister(FourCC("Yin "), Spec{kFamX, 2, Block::kValid, {{FourCC("Yang"), 1}}});
	DefineAndRegister(FourCC("Yang"), Spec{kFamX, 2, Block::kValid, {{FourCC("Yin "), 1}}});
	CComponent* component = VComponentManager::RetainUniqueComponent(FourCC("Yin "), kAny, false);
	ASSERT_NE(component, nullptr);
	component->Release();
	EXPECT_EQ(sLive.load(), 0);
}

const uint32 kLibraryTypes[] = {FourCC("LibA"), FourCC("LibB"), FourCC("LibC")};

// The component library of tests/components/fixture, copied so each test loads it afresh.
class ComponentLibrary : public ComponentRegistry
{
protected:
	void SetUp() override
	{
		ComponentRegistry::SetUp();
		fCopy = fDir / "libcomponents.so";
		fs::copy_file(PLIM_COMPONENT_LIBRARY, fCopy);
		fPath = PosixFilePath(fCopy);
	}
	void TearDown() override
	{
		{
			std::lock_guard<std::mutex> guard(sThrowMutex);
			sThrowSteps.clear();
		}
		sLibraryToRegister.clear();
		VComponentManager::UnRegisterComponentLibrary(fPath);
		ComponentRegistry::TearDown();
	}
	// What its "Main" was told, read through a load of our own.
	std::string Log()
	{
		VLibrary* probe = new VLibrary(fPath);
		std::string log = "(not loaded)";
		if (probe->Load())
		{
			auto function = reinterpret_cast<const char* (*)()>(probe->GetProcAddress(VString("PlimComponentLibraryLog")));
			log = function != nullptr ? function() : "(no log)";
		}
		probe->Release();
		return log;
	}
	bool IsLoaded() const
	{
		void* handle = ::dlopen(fCopy.c_str(), RTLD_NOW | RTLD_NOLOAD);
		if (handle != nullptr)
			::dlclose(handle);
		return handle != nullptr;
	}

	fs::path fCopy;
	VFilePath fPath;
};

TEST_F(ComponentLibrary, RegistersItsTypesAndMakesTheirComponents)
{
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	EXPECT_TRUE(IsLoaded());
	EXPECT_EQ(Log(), "regs+ ");
	for (uint32 type : kLibraryTypes)
		EXPECT_TRUE(VComponentManager::IsComponentAvailable(type)) << std::hex << type;
	// 'LibB' needs 'LibA' 2 or later and gets 3; 'LibC' needs 5.
	CComponent* b = VComponentManager::RetainUniqueComponent(FourCC("LibB"), kAny, false);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->GetComponentFamily(), FourCC("FamL"));
	b->Release();
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(FourCC("LibC"), kAny, false), nullptr);
	CComponent* a = VComponentManager::RetainComponent(FourCC("LibA"), FourCC("FamL"));
	ASSERT_NE(a, nullptr);
	a->Release();

	// The same file twice, even spelt in another case, is refused and raised.
	{
		StErrorContextInstaller context;
		const VFilePath otherCase = PosixFilePath(fDir / "LIBCOMPONENTS.SO");
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(otherCase), VE_COMPONENT_ALREADY_REGISTERED);
		EXPECT_EQ(context.GetLastError(), VE_COMPONENT_ALREADY_REGISTERED);
	}

	// Removing it forgets its types and gives back the shared instance made from its code; the
	// code itself stays mapped.
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	for (uint32 type : kLibraryTypes)
		EXPECT_FALSE(VComponentManager::IsComponentAvailable(type)) << std::hex << type;
	EXPECT_TRUE(IsLoaded());
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
}

TEST_F(ComponentLibrary, MainHearsRegisterAndLeave)
{
	// The probe keeps the code loaded so its log survives the removal.
	VLibrary* probe = new VLibrary(fPath);
	ASSERT_TRUE(probe->Load());
	auto log = reinterpret_cast<const char* (*)()>(probe->GetProcAddress(VString("PlimComponentLibraryLog")));
	auto live = reinterpret_cast<int (*)()>(probe->GetProcAddress(VString("PlimComponentLibraryLiveComponents")));
	ASSERT_NE(log, nullptr);
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	CComponent* a = VComponentManager::RetainComponent(FourCC("LibA"), kAny);
	ASSERT_NE(a, nullptr);
	a->Release();
	EXPECT_EQ(live(), 1);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(std::string(log()), "regs+ leav- ");
	EXPECT_EQ(live(), 0);
	probe->Release();
}

TEST_F(ComponentLibrary, CreatorKeepsPrecedenceOverTheLibrary)
{
	const uint32 a = FourCC("LibA");
	Define(a, Spec{FourCC("FamL"), 7});
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(a, CreateOne, false), VE_OK);
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	CComponent* component = VComponentManager::RetainUniqueComponent(a, kAny, false);
	EXPECT_EQ(CreatorOf(component), 1);
	component->Release();
	// Removing the library leaves the type with its creator, and only the library's own types go.
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(a));
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibB")));
	component = VComponentManager::RetainUniqueComponent(a, kAny, false);
	EXPECT_EQ(CreatorOf(component), 1);
	component->Release();

	// The other way round: removing the creator leaves the type to the library.
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(VComponentManager::UnRegisterComponentCreator(a, CreateOne), VE_OK);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(a));
	component = VComponentManager::RetainUniqueComponent(a, kAny, false);
	ASSERT_NE(component, nullptr);
	EXPECT_EQ(component->GetComponentFamily(), FourCC("FamL"));
	component->Release();
	// Removing a library type alone gives back that entry's reference.
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(FourCC("LibC")), VE_OK);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
}

// Once its "Main" ran, a library's code may run at any time (a component it made, a creator
// or an instance it registered), so it stays mapped for the process, whichever removal gave
// up its last entry; registered again, the same code hears "Main" again.
TEST_F(ComponentLibrary, CodeStaysMappedAfterItsRemoval)
{
	const auto removeLibrary = [this] { EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK); };
	const auto removeTypes = [] {
		for (uint32 type : kLibraryTypes)
			EXPECT_EQ(VComponentManager::UnRegisterComponentType(type), VE_OK);
	};
	for (const auto& remove : {std::function<void()>(removeLibrary), std::function<void()>(removeTypes)})
	{
		for (bool makeOne : {false, true})
		{
			ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
			CComponent* b = makeOne ? VComponentManager::RetainUniqueComponent(FourCC("LibB"), kAny, false) : nullptr;
			EXPECT_EQ(b != nullptr, makeOne);
			remove();
			EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibB")));
			EXPECT_TRUE(IsLoaded());
			if (b != nullptr)
			{
				EXPECT_EQ(b->GetComponentType(), FourCC("LibB"));
				b->Release();
			}
			EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
			EXPECT_TRUE(IsLoaded());
		}
	}
	// Only the library removal tells "Main" that it leaves.
	EXPECT_EQ(Log(), "regs+ leav- regs+ leav- regs+ regs+ ");
}

// A library that names no type and registers a creator and a shared instance from its "Main":
// nothing of the registry refers to the library itself, yet the creator and the instance are its
// code.
TEST_F(ComponentLibrary, WhatItsMainRegisteredStaysServed)
{
	const fs::path copy = fDir / "libbymain.so";
	fs::copy_file(PLIM_COMPONENT_LIBRARY_BY_MAIN, copy);
	const VFilePath path = PosixFilePath(copy);
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(path), VE_OK);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(FourCC("LibM")));
	CComponent* made = VComponentManager::RetainComponent(FourCC("LibM"), kAny);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(made->GetComponentFamily(), FourCC("FamL"));
	CComponent* instance = VComponentManager::RetainComponent(FourCC("LibI"), FourCC("FamL"));
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->GetComponentType(), FourCC("LibI"));
	instance->Release();
	made->Release();
	// No entry names the library: nothing to remove, and its registrations stand.
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(path), VE_COMPONENT_NOTHING_TO_REMOVE);
	made = VComponentManager::RetainUniqueComponent(FourCC("LibM"), kAny, false);
	ASSERT_NE(made, nullptr);
	made->Release();
	EXPECT_EQ(VComponentManager::UnRegisterComponentCreator(FourCC("LibM"), nullptr), VE_COMPONENT_NOTHING_TO_REMOVE);
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(FourCC("LibM")), VE_OK);
}

// Four tasks make components, the library is removed and they give the components back; one of
// them is still inside its own Release, in the library's code, while the removals run.
TEST_F(ComponentLibrary, ReleaseRunningOnAnotherTaskKeepsTheCodeMapped)
{
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	constexpr int kTasks = 4;
	StHold hold("Release");
	std::atomic<int> made{0};
	std::atomic<int> done{0};
	std::vector<std::thread> tasks;
	for (int i = 0; i < kTasks; ++i)
	{
		tasks.emplace_back([&] {
			CComponent* component = VComponentManager::RetainUniqueComponent(FourCC("LibA"), kAny, false);
			if (component == nullptr)
				return;
			++made;
			while (made < kTasks)
				std::this_thread::yield();
			const VError removed = VComponentManager::UnRegisterComponentLibrary(fPath);
			EXPECT_TRUE(removed == VE_OK || removed == VE_COMPONENT_NOTHING_TO_REMOVE);
			component->Release();
			++done;
		});
	}
	hold.WaitUntilHeld();
	while (done < kTasks - 1)
		std::this_thread::yield();
	// Every component is gone, one Release has not returned: a removal now must not take the code.
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
	EXPECT_EQ(VComponentManager::UnRegisterComponentType(FourCC("LibA")), VE_COMPONENT_NOT_REGISTERED);
	EXPECT_TRUE(IsLoaded());
	hold.LetGo();
	for (std::thread& task : tasks)
		task.join();
	EXPECT_EQ(made.load(), kTasks);
	EXPECT_EQ(done.load(), kTasks);
	EXPECT_TRUE(IsLoaded());
}

// Two tasks register the same file at once: one registers it, the other is told it already is,
// and "Main" hears the registration once.
TEST_F(ComponentLibrary, SameFileRegisteredByTwoTasksAtOnce)
{
	VError first = VE_OK;
	VError second = VE_OK;
	{
		StHold hold("Main");
		std::thread registering([&] { first = VComponentManager::RegisterComponentLibrary(fPath); });
		hold.WaitUntilHeld();
		std::thread again([&] { second = VComponentManager::RegisterComponentLibrary(fPath); });
		again.join();
		hold.LetGo();
		registering.join();
	}
	EXPECT_EQ(first, VE_OK);
	EXPECT_EQ(second, VE_COMPONENT_ALREADY_REGISTERED);
	EXPECT_EQ(Log(), "regs+ ");
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
}

// DeInit waits for the tasks inside the registry: a registration whose "Main" still runs
// finishes on the registry it started on, and DeInit then takes it down.
TEST_F(ComponentLibrary, DeInitWaitsForATaskInsideTheRegistry)
{
	VError registered = VE_MEMORY_FULL;
	std::atomic<bool> ended{false};
	{
		StHold hold("Main");
		std::thread registering([&] { registered = VComponentManager::RegisterComponentLibrary(fPath); });
		hold.WaitUntilHeld();
		std::thread ending([&] {
			VComponentManager::DeInit();
			ended = true;
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		EXPECT_FALSE(ended.load());
		hold.LetGo();
		registering.join();
		ending.join();
	}
	EXPECT_EQ(registered, VE_OK);
	EXPECT_FALSE(VComponentManager::IsInitialized());
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibA")));
	EXPECT_TRUE(IsLoaded());
	// A new registry starts empty and takes the library again.
	ASSERT_TRUE(VComponentManager::Init());
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibA")));
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	EXPECT_TRUE(VComponentManager::IsComponentAvailable(FourCC("LibA")));
}

TEST_F(ComponentLibrary, LibrariesThatCannotServe)
{
	// A file that is no library: raised as a file error naming it.
	{
		std::ofstream(fDir / "garbage.so") << "not an object";
		StErrorContextInstaller context;
		const VFilePath garbage = PosixFilePath(fDir / "garbage.so");
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(garbage), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		EXPECT_EQ(context.GetLastError(), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		VErrorBase* error = context.GetContext()->GetLast();
		ASSERT_NE(error, nullptr);
		auto* fileError = dynamic_cast<VFileError*>(error);
		ASSERT_NE(fileError, nullptr);
		EXPECT_EQ(fileError->GetPath(), garbage);
	}
	// A library without "CreateComponent": refused, nothing registered, nothing raised.
	const fs::path incomplete = fDir / "libincomplete.so";
	fs::copy_file(PLIM_COMPONENT_LIBRARY_INCOMPLETE, incomplete);
	{
		StErrorContextInstaller context;
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(PosixFilePath(incomplete)),
				  VE_COMPONENT_LIBRARY_INCOMPLETE);
		EXPECT_EQ(context.GetLastError(), VE_OK);
	}
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibA")));
	void* handle = ::dlopen(incomplete.c_str(), RTLD_NOW | RTLD_NOLOAD);
	EXPECT_EQ(handle, nullptr);
}

// Arms the steps of the fixture library that throw, until the next call.
void ThrowAt(std::set<std::string> inSteps)
{
	std::lock_guard<std::mutex> guard(sThrowMutex);
	sThrowSteps = std::move(inSteps);
}

// A library whose code throws: a registration that fails in "Main" or while it names its types
// leaves nothing behind (a "Main" that heard the registration hears that it leaves) and a
// retry runs "Main" again; a removal whose "Main" throws still removes; a "CreateComponent"
// that throws makes nothing. A new registry after all of it takes the file again.
TEST_F(ComponentLibrary, CodeThatThrowsLeavesNothingBehind)
{
	struct Failure
	{
		const char* step;
		const char* log;
	};
	for (const Failure& failure : {Failure{"regs", "regs+ "}, Failure{"types", "regs+ regs+ leav- "}})
	{
		SCOPED_TRACE(failure.step);
		ThrowAt({failure.step});
		StErrorContextInstaller context;
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		EXPECT_EQ(context.GetLastError(), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		auto* fileError = dynamic_cast<VFileError*>(context.GetContext()->GetLast());
		ASSERT_NE(fileError, nullptr);
		EXPECT_EQ(fileError->GetPath(), fPath);
		for (uint32 type : kLibraryTypes)
			EXPECT_FALSE(VComponentManager::IsComponentAvailable(type)) << std::hex << type;
		EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
		EXPECT_EQ(Log(), failure.log);
	}
	ThrowAt({});
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(Log(), "regs+ regs+ leav- regs+ ");

	ThrowAt({"create"});
	EXPECT_EQ(VComponentManager::RetainComponent(FourCC("LibA"), kAny), nullptr);
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(FourCC("LibB"), kAny, false), nullptr);
	ThrowAt({});
	CComponent* a = VComponentManager::RetainComponent(FourCC("LibA"), kAny);
	ASSERT_NE(a, nullptr);
	a->Release();

	ThrowAt({"leav"});
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	ThrowAt({});
	EXPECT_EQ(Log(), "regs+ regs+ leav- regs+ leav- ");
	EXPECT_FALSE(VComponentManager::IsComponentAvailable(FourCC("LibA")));
	// The shared instance made from its code was given back all the same.
	void* handle = ::dlopen(fCopy.c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
	auto live = reinterpret_cast<int (*)()>(::dlsym(handle, "PlimComponentLibraryLiveComponents"));
	EXPECT_TRUE(live != nullptr && live() == 0);
	::dlclose(handle);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);

	VComponentManager::DeInit();
	ASSERT_TRUE(VComponentManager::Init());
	EXPECT_EQ(VComponentManager::RegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_OK);
	EXPECT_EQ(Log(), "regs+ regs+ leav- regs+ leav- regs+ leav- ");
}

// A "Main" that registers a creator, a shared instance and another library through the public
// calls, then throws: the failed registration takes all of them back (the other library hears
// that it leaves), puts back the creator that its own replaced, and the file registers later.
TEST_F(ComponentLibrary, AMainThatThrowsTakesBackWhatItRegistered)
{
	const fs::path copy = fDir / "libbymain.so";
	fs::copy_file(PLIM_COMPONENT_LIBRARY_BY_MAIN, copy);
	const VFilePath path = PosixFilePath(copy);
	const uint32 made = FourCC("LibM");
	const uint32 shared = FourCC("LibI");
	sLibraryToRegister = fCopy.string();
	ThrowAt({"regs done"});
	for (const bool ownCreator : {false, true})
	{
		SCOPED_TRACE(ownCreator ? "over a creator of the program's" : "on new types");
		if (ownCreator)
			DefineAndRegister(made, Spec{kFamX, 1});
		StErrorContextInstaller context;
		EXPECT_EQ(VComponentManager::RegisterComponentLibrary(path), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		EXPECT_EQ(context.GetLastError(), VE_COMPONENT_LIBRARY_CANNOT_LOAD);
		EXPECT_EQ(VComponentManager::IsComponentAvailable(made), ownCreator);
		CComponent* component = VComponentManager::RetainUniqueComponent(made, kAny, false);
		EXPECT_EQ(component != nullptr, ownCreator);
		if (component != nullptr)
		{
			// The program's own creator made it (the library's makes components of 'FamL').
			EXPECT_EQ(component->GetComponentFamily(), kFamX);
			if (component->GetComponentFamily() == kFamX)
			{
				EXPECT_EQ(CreatorOf(component), 1);
			}
			component->Release();
		}
		EXPECT_EQ(VComponentManager::RetainComponent(shared, kAny), nullptr);
		EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(path), VE_COMPONENT_NOTHING_TO_REMOVE);
		for (uint32 type : kLibraryTypes)
			EXPECT_FALSE(VComponentManager::IsComponentAvailable(type)) << std::hex << type;
		EXPECT_EQ(VComponentManager::UnRegisterComponentLibrary(fPath), VE_COMPONENT_NOTHING_TO_REMOVE);
	}
	EXPECT_EQ(Log(), "regs+ leav- regs+ leav- ");
	// The instance made from its code was given back.
	void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD);
	ASSERT_NE(handle, nullptr);
	auto live = reinterpret_cast<int (*)()>(::dlsym(handle, "PlimComponentLibraryLiveComponents"));
	EXPECT_TRUE(live != nullptr && live() == 0);
	::dlclose(handle);

	// Without the throw, the same file registers, and what its "Main" registers stays.
	sLibraryToRegister.clear();
	ThrowAt({});
	ASSERT_EQ(VComponentManager::RegisterComponentLibrary(path), VE_OK);
	CComponent* instance = VComponentManager::RetainComponent(shared, kAny);
	ASSERT_NE(instance, nullptr);
	EXPECT_EQ(instance->GetComponentFamily(), FourCC("FamL"));
	instance->Release();
	CComponent* component = VComponentManager::RetainUniqueComponent(made, kAny, false);
	ASSERT_NE(component, nullptr);
	EXPECT_EQ(component->GetComponentFamily(), FourCC("FamL"));
	component->Release();
}

// A creator that throws makes no component; the registry stays whole, and a check that needs
// the type finds it unavailable and is asked again later.
TEST_F(ComponentRegistry, CreatorThatThrowsMakesNoComponent)
{
	static bool sThrows = true;
	const uint32 thrower = FourCC("Thrw");
	const uint32 needing = FourCC("Need");
	Define(thrower, Spec{kFamX, 1});
	ASSERT_EQ(VComponentManager::RegisterComponentCreator(
				  thrower,
				  [](uint32 inType, uint32 inFamily) -> CComponent* {
					  if (sThrows)
						  throw std::runtime_error("creator refuses");
					  return CreateOne(inType, inFamily);
				  },
				  false),
			  VE_OK);
	DefineAndRegister(needing, Spec{kFamX, 1, Block::kValid, {{thrower, kCOMPONENT_ANY_VERSION}}});
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(thrower, kAny, true), nullptr);
	EXPECT_EQ(VComponentManager::RetainComponent(thrower, kAny), nullptr);
	EXPECT_EQ(VComponentManager::RetainComponent(needing, kAny), nullptr);
	EXPECT_TRUE(VComponentManager::ResetComponentRequirements(needing, true));

	sThrows = false;
	CComponent* component = VComponentManager::RetainComponent(needing, kAny);
	EXPECT_NE(component, nullptr);
	if (component != nullptr)
		component->Release();
	sThrows = true;
}

// A component whose requirements throw is unavailable: the check answers false and leaves
// nothing behind (no component kept, the type not left under way, so a check that needs it asks
// for it again and fails too).
TEST_F(ComponentRegistry, RequirementsThatThrowMakeTheComponentUnavailable)
{
	const uint32 thrower = FourCC("ThrR");
	const uint32 needing = FourCC("NdTR");
	DefineAndRegister(thrower, Spec{kFamX, 1, Block::kThrows});
	DefineAndRegister(needing, Spec{kFamX, 1, Block::kValid, {{thrower, kCOMPONENT_ANY_VERSION}}});
	EXPECT_EQ(VComponentManager::RetainUniqueComponent(thrower, kAny, false), nullptr);
	EXPECT_EQ(sLive.load(), 0);
	EXPECT_EQ(VComponentManager::RetainComponent(needing, kAny), nullptr);
	EXPECT_EQ(sLive.load(), 0);
}

// Tasks asking for shared and new components while others register and remove: a creator that
// itself asks for a shared instance must not deadlock against a task holding the instance lock.
TEST_F(ComponentRegistry, TasksUseTheRegistryAtOnce)
{
	const uint32 inner = FourCC("Innr");
	const uint32 outer = FourCC("Outr");
	DefineAndRegister(inner, Spec{kFamX, 2});
	Spec outerSpec{kFamY, 1, Block::kValid, {{inner, 1}}};
	outerSpec.usesShared = inner;
	DefineAndRegister(outer, outerSpec);
	constexpr int kRounds = 300;
	std::atomic<int> failures{0};
	std::vector<std::thread> threads;
	threads.emplace_back([&] {
		for (int i = 0; i < kRounds; ++i)
		{
			CComponent* c = VComponentManager::RetainUniqueComponent(outer, kAny, false);
			if (c == nullptr)
				++failures;
			else
				c->Release();
		}
	});
	threads.emplace_back([&] {
		for (int i = 0; i < kRounds; ++i)
		{
			CComponent* c = VComponentManager::RetainComponent(outer, kFamY);
			if (c == nullptr)
			{
				++failures;
				continue;
			}
			VComponentManager::UnRegisterComponentInstance(c);
			c->Release();
		}
	});
	threads.emplace_back([&] {
		for (int i = 0; i < kRounds; ++i)
		{
			VArrayOf<CComponent*> found;
			VComponentManager::RetainComponentsOfFamily(kAny, &found);
			for (int32 n = 1; n <= found.GetCount(); ++n)
				found[n]->Release();
		}
	});
	threads.emplace_back([&] {
		const uint32 passing = FourCC("Pass");
		Define(passing, Spec{kFamX});
		for (int i = 0; i < kRounds; ++i)
		{
			if (VComponentManager::RegisterComponentCreator(passing, CreateTwo, false) != VE_OK)
				++failures;
			VComponentManager::ResetComponentRequirements(outer, false);
			if (VComponentManager::UnRegisterComponentCreator(passing, CreateTwo) != VE_OK)
				++failures;
		}
	});
	for (std::thread& t : threads)
		t.join();
	EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace plim::test
