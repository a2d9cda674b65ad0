/*
 * Runs generated vin operations against a vSphere simulator that is started once for the whole
 * suite, and checks what the replies read into. SetUpTestSuite starts the simulator without TLS
 * when it is available. Each test's SetUp then opens a new connection, fetches the service content
 * and logs in, so every test body runs in a fresh session. The helpers `every`, `property_of` and
 * `finished` each build a PropertyFilterSpec and read through RetrieveProperties; `finished` polls
 * a task until it ends. Devices are checked twice: once as the declared base class, and once,
 * through S_device_classes, as the class that their xsi type names.
 */
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "tests/fixtures/vsphere_sim/simulator.h"
#include "tests/support/peer.h"
#include "vin/hl.h"
#include "vin/operations.h"
#include "vin/types/ArrayOfManagedObjectReference.h"
#include "vin/types/Description.h"
#include "vin/types/DuplicateName.h"
#include "vin/types/LocalizedMethodFault.h"
#include "vin/types/MethodFault.h"
#include "vin/types/ObjectContent.h"
#include "vin/types/ObjectSpec.h"
#include "vin/types/PropertyFilterSpec.h"
#include "vin/types/PropertySpec.h"
#include "vin/types/TaskInfo.h"
#include "vin/types/TaskInfoState.h"
#include "vin/types/TraversalSpec.h"
#include "vin/types/ParaVirtualSCSIController.h"
#include "vin/types/VirtualCdrom.h"
#include "vin/types/VirtualDevice.h"
#include "vin/types/VirtualDisk.h"
#include "vin/types/VirtualE1000.h"
#include "vin/types/VirtualEthernetCard.h"
#include "vin/types/VirtualHardware.h"
#include "vin/types/VirtualIDEController.h"
#include "vin/types/VirtualKeyboard.h"
#include "vin/types/VirtualMachineVMCIDevice.h"
#include "vin/types/VirtualMachineVideoCard.h"
#include "vin/types/VirtualPCIController.h"
#include "vin/types/VirtualPS2Controller.h"
#include "vin/types/VirtualPointingDevice.h"
#include "vin/types/VirtualSIOController.h"
#include "vin/types/VirtualMachineCloneSpec.h"
#include "vin/types/VirtualMachineConfigInfo.h"
#include "wiz/connection.h"

namespace {

// Reads one reply element as the concrete class T and returns it behind the base pointer, so that
// a single function-pointer type fits every entry of S_device_classes.
template <typename T>
std::unique_ptr<vin::VirtualDevice> read_device(boost::property_tree::ptree const& element) {
    return std::make_unique<T>(wiz::from_ptree<T>(element));
}

// The device classes the simulator's machines carry, by type name.
std::map<std::string, std::unique_ptr<vin::VirtualDevice> (*)(boost::property_tree::ptree const&)> const
    S_device_classes = {
        {"ParaVirtualSCSIController", &read_device<vin::ParaVirtualSCSIController>},
        {"VirtualCdrom", &read_device<vin::VirtualCdrom>},
        {"VirtualDisk", &read_device<vin::VirtualDisk>},
        {"VirtualE1000", &read_device<vin::VirtualE1000>},
        {"VirtualIDEController", &read_device<vin::VirtualIDEController>},
        {"VirtualKeyboard", &read_device<vin::VirtualKeyboard>},
        {"VirtualMachineVMCIDevice", &read_device<vin::VirtualMachineVMCIDevice>},
        {"VirtualMachineVideoCard", &read_device<vin::VirtualMachineVideoCard>},
        {"VirtualPCIController", &read_device<vin::VirtualPCIController>},
        {"VirtualPS2Controller", &read_device<vin::VirtualPS2Controller>},
        {"VirtualPointingDevice", &read_device<vin::VirtualPointingDevice>},
        {"VirtualSIOController", &read_device<vin::VirtualSIOController>},
};

// Generated operations the inventory itself never calls, against the simulator.
class SimulatorCalls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // When the simulator cannot run, sim stays nullptr and each test's SetUp stops at its
        // REQUIRE_PEER check instead of the suite failing here.
        if (!fixtures::VsphereSimulator::available()) return;
        fixtures::SimulatorOptions options;
        options.tls = false;
        // The suite owns this through a raw static pointer; TearDownTestSuite deletes it and
        // resets it to nullptr.
        sim = new fixtures::VsphereSimulator(options);
    }
    static void TearDownTestSuite() {
        delete sim;
        sim = nullptr;
    }

    void SetUp() override {
        REQUIRE_PEER(sim != nullptr, "the vSphere simulator fixture (go and govmomi)");
        // The parameters are a copy, so raising step_timeout affects only this connection and
        // leaves the simulator's defaults unchanged.
        wiz::ConnectionParameters params = sim->connection_parameters();
        // Calls that must succeed: far beyond what they take on a busy machine.
        params.step_timeout = std::chrono::minutes(5);
        connection = std::make_unique<wiz::Connection>(params);
        // get_service must come first: login needs the session manager reference that the returned
        // content carries, and that reference is optional.
        content = vin::hl::get_service(*connection);
        ASSERT_TRUE(content.sessionManager);
        vin::hl::login_user(*connection, *content.sessionManager, sim->user(), sim->password());
    }

    // One property of every object of a type, through a container view and RetrieveProperties.
    std::vector<vin::ObjectContent> every(char const* type, char const* path) {
        // Opens a recursive view (the final true) over everything under the root folder whose type
        // is the given one.
        vin::ManagedObjectReference const view =
            vin::create_container_view(*connection, *content.viewManager, content.rootFolder, {type}, true);
        // Follows the view's "view" property from the view to the objects it contains.
        vin::TraversalSpec in_view;
        in_view.type = "ContainerView";
        in_view.path = "view";
        vin::ObjectSpec objects;
        objects.obj = view;
        // skip keeps the view itself out of the result, so only the contained objects come back.
        objects.skip = true;
        objects.selectSet = {in_view};
        vin::PropertySpec properties;
        properties.type = type;
        properties.pathSet = {path};
        vin::PropertyFilterSpec filter;
        filter.objectSet = {objects};
        filter.propSet = {properties};
        // Returns one ObjectContent per object found, each carrying the requested path in its
        // propSet.
        std::vector<vin::ObjectContent> found =
            vin::retrieve_properties(*connection, content.propertyCollector, {filter});
        // Destroys the view once the retrieval returns, so a normal call leaves no view behind on
        // the server.
        vin::destroy_view(*connection, view);
        return found;
    }

    // The value of one property of one object.
    boost::property_tree::ptree property_of(vin::ManagedObjectReference const& object, char const* path) {
        // With no selectSet and no skip, only the object itself is read.
        vin::ObjectSpec spec;
        spec.obj = object;
        vin::PropertySpec properties;
        // The type is taken from the reference, so this works for any managed type.
        properties.type = object.type;
        properties.pathSet = {path};
        vin::PropertyFilterSpec filter;
        filter.objectSet = {spec};
        filter.propSet = {properties};
        auto const found = vin::retrieve_properties(*connection, content.propertyCollector, {filter});
        // Anything but exactly one object with one property records a non-fatal failure and
        // returns an empty tree; the caller's own checks then fail on that empty value and the
        // test goes on.
        if (found.size() != 1 || found[0].propSet.size() != 1) {
            ADD_FAILURE() << path << " of " << object.type << " " << object.value << " not found";
            return {};
        }
        // This is the raw untyped value, and it still holds its xsi type attribute, which callers
        // inspect with xsi_type_of.
        return found[0].propSet[0].val.tree;
    }

    // The task's info once it has left the queue; bounded to two minutes, far beyond what a task of
    // the simulator takes on a busy machine.
    vin::TaskInfo finished(vin::ManagedObjectReference const& task) {
        vin::ObjectSpec object;
        object.obj = task;
        vin::PropertySpec info;
        info.type = "Task";
        info.pathSet = {"info"};
        vin::PropertyFilterSpec filter;
        filter.objectSet = {object};
        filter.propSet = {info};
        vin::TaskInfo read;
        // The deadline is on the steady clock, so a change to the wall clock neither shortens nor
        // stretches it.
        auto const limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < limit) {
            auto const found = vin::retrieve_properties(*connection, content.propertyCollector, {filter});
            // If the task can no longer be read, polling stops and the last info read is returned;
            // that is a default TaskInfo if nothing was read, and the callers' state checks then
            // fail.
            if (found.size() != 1 || found[0].propSet.size() != 1) break;
            read = wiz::from_ptree<vin::TaskInfo>(found[0].propSet[0].val.tree);
            // A queued or running task is read again every 100 ms, which comes to roughly 1200
            // reads before the two-minute bound runs out.
            if (read.state == vin::TaskInfoState::success || read.state == vin::TaskInfoState::error) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return read;
    }

    static fixtures::VsphereSimulator* sim;
    std::unique_ptr<wiz::Connection> connection;
    vin::ServiceContent content;
};

// Definition of the static member; it is nullptr until SetUpTestSuite sets it.
fixtures::VsphereSimulator* SimulatorCalls::sim = nullptr;

TEST_F(SimulatorCalls, CurrentTimeIsTheServersClock) {
    // CurrentTime is called on the fixed ServiceInstance reference.
    wiz::date_time const now =
        vin::current_time(*connection, vin::hl::ref("ServiceInstance", "ServiceInstance"));
    // Both run on this machine; the margin only absorbs a slow run.
    EXPECT_LT(std::chrono::abs(now - std::chrono::system_clock::now()), std::chrono::minutes(10));
}

TEST_F(SimulatorCalls, MachineConfigsReadWithTheirDeviceLists) {
    // Reads the whole config property of every virtual machine.
    auto const machines = every("VirtualMachine", "config");
    ASSERT_FALSE(machines.empty());
    for (auto const& machine : machines) {
        ASSERT_EQ(machine.propSet.size(), 1u) << machine.obj.value;
        auto const& tree = machine.propSet[0].val.tree;
        // The untyped value keeps the xsi type that the reply gave it.
        EXPECT_EQ(vin::hl::xsi_type_of(tree), "VirtualMachineConfigInfo");
        auto const config = wiz::from_ptree<vin::VirtualMachineConfigInfo>(tree);
        EXPECT_FALSE(config.name.empty());
        EXPECT_FALSE(config.uuid.empty());
        EXPECT_GE(config.hardware.numCPU, 1) << config.name;
        EXPECT_GT(config.hardware.memoryMB, 0) << config.name;

        // Each device is read as the declared class, in the order and with the keys of the reply,
        // and again as the class its type attribute names.
        std::vector<boost::property_tree::ptree const*> wire;
        // Collects the raw device elements of hardware in reply order, so index i pairs wire[i]
        // with config.hardware.device[i].
        for (auto const& child : tree.get_child("hardware"))
            if (child.first == "device") wire.push_back(&child.second);
        ASSERT_EQ(config.hardware.device.size(), wire.size()) << config.name;
        std::set<std::string> types;
        for (std::size_t i = 0; i < wire.size(); ++i) {
            auto const& device = config.hardware.device[i];
            // The key is read as text and compared with the parsed key converted to text, so a
            // parsed key of 2000 must appear as "2000" in the reply.
            std::string const key = wire[i]->get<std::string>("key");
            std::string const type = vin::hl::xsi_type_of(*wire[i]);
            types.insert(type);
            // The device list is declared with the base class, so the config reader builds plain
            // VirtualDevice objects whatever their xsi type says.
            EXPECT_STREQ(device->get_typename(), "VirtualDevice");
            EXPECT_EQ(std::to_string(device->key), key) << config.name;
            // deviceInfo is optional and holds a pointer, which is why the next line dereferences
            // it twice.
            ASSERT_TRUE(device->deviceInfo) << config.name << " device " << key;
            EXPECT_FALSE((*device->deviceInfo)->label.empty()) << config.name << " device " << key;

            auto const own = S_device_classes.find(type);
            // Types that are not in the table are checked only as the base class.
            if (own == S_device_classes.end()) continue;
            // Reads the same element again, this time as the class its type attribute names.
            std::unique_ptr<vin::VirtualDevice> const as_own = own->second(*wire[i]);
            EXPECT_EQ(as_own->get_typename(), type);
            EXPECT_EQ(std::to_string(as_own->key), key);
            // dynamic_cast chooses the extra checks by class; a VirtualE1000 also passes the
            // VirtualEthernetCard check.
            if (auto const* disk = dynamic_cast<vin::VirtualDisk const*>(as_own.get())) {
                EXPECT_GT(disk->capacityInKB, 0) << config.name;
            }
            if (auto const* card = dynamic_cast<vin::VirtualEthernetCard const*>(as_own.get())) {
                EXPECT_TRUE(card->macAddress) << config.name;
            }
        }
        // types is a set, so each count is 0 or 1; each machine must therefore carry a disk and an
        // E1000 card.
        EXPECT_EQ(types.count("VirtualDisk"), 1u) << config.name;
        EXPECT_EQ(types.count("VirtualE1000"), 1u) << config.name;
    }
}

TEST_F(SimulatorCalls, PowerOffReturnsATaskThatReportsItsOutcome) {
    // The power state comes back as the element's text, for example "poweredOn".
    auto const machines = every("VirtualMachine", "runtime.powerState");
    vin::ManagedObjectReference running;
    // If several machines are powered on, the last one listed is used.
    for (auto const& machine : machines)
        if (machine.propSet.size() == 1 && machine.propSet[0].val.tree.data() == "poweredOn")
            running = machine.obj;
    ASSERT_FALSE(running.value.empty()) << "no powered-on machine in the simulator's inventory";

    // The call returns a Task reference at once; its outcome is read by polling it with finished.
    vin::ManagedObjectReference const task = vin::power_off_vm__task(*connection, running);
    EXPECT_EQ(task.type, "Task");
    EXPECT_FALSE(task.value.empty());
    vin::TaskInfo const done = finished(task);
    EXPECT_EQ(done.task.value, task.value);
    EXPECT_EQ(done.state, vin::TaskInfoState::success);
    ASSERT_TRUE(done.entity);
    EXPECT_EQ(done.entity->value, running.value);
    // queueTime must be later than a default-constructed date_time.
    EXPECT_GT(done.queueTime, wiz::date_time());

    // The machine is off now: a second power-off fails inside its task, not as a SOAP fault.
    vin::TaskInfo const refused = finished(vin::power_off_vm__task(*connection, running));
    EXPECT_EQ(refused.state, vin::TaskInfoState::error);
    ASSERT_TRUE(refused.error);
    // LocalizedMethodFault.fault is declared as MethodFault and is read as that class, just as the
    // devices are.
    EXPECT_STREQ(refused.error->fault->get_typename(), "MethodFault");  // read as the declared class
}

TEST_F(SimulatorCalls, FoldersAreCreatedRefusedTwiceAndDestroyed) {
    vin::ManagedObjectReference const folder =
        vin::create_folder(*connection, content.rootFolder, "bindings");
    EXPECT_EQ(folder.type, "Folder");
    try {
        // A second folder with the same name is answered with a fault that the stub throws as
        // vin::DuplicateName, carrying the name and the parent folder.
        vin::create_folder(*connection, content.rootFolder, "bindings");
        ADD_FAILURE() << "a second folder of the same name was created";
    } catch (vin::DuplicateName const& e) {
        EXPECT_STREQ(e.get_typename(), "DuplicateName");
        EXPECT_EQ(e.name, "bindings");
        EXPECT_EQ(e.object.type, "Folder");
        EXPECT_EQ(e.object.value, content.rootFolder.value);
    }

    // Destroy runs as a task, and the name is only free once it succeeds; that is why finished is
    // awaited before the folder is created again.
    vin::ManagedObjectReference const task = vin::destroy__task(*connection, folder);
    EXPECT_EQ(task.type, "Task");
    EXPECT_EQ(finished(task).state, vin::TaskInfoState::success);
    // The name is free again.
    EXPECT_EQ(vin::create_folder(*connection, content.rootFolder, "bindings").type, "Folder");
}

// A reference in an untyped value carries its schema type and its own type; it reads its own, and
// a list of them too.
TEST_F(SimulatorCalls, ReferencesInPropertyValuesHaveTheirOwnType) {
    // Reads the parent property of every host.
    auto const hosts = every("HostSystem", "parent");
    ASSERT_FALSE(hosts.empty());
    for (auto const& host : hosts) {
        ASSERT_EQ(host.propSet.size(), 1u) << host.obj.value;
        boost::property_tree::ptree const& value = host.propSet[0].val.tree;
        // The value's xsi type is ManagedObjectReference, while its own type attribute names the
        // kind of object it points to.
        EXPECT_EQ(vin::hl::xsi_type_of(value), "ManagedObjectReference");
        auto const parent = wiz::from_ptree<vin::ManagedObjectReference>(value);
        // A standalone host sits under a ComputeResource, and a host in a cluster sits under a
        // ClusterComputeResource.
        EXPECT_TRUE(parent.type == "ComputeResource" || parent.type == "ClusterComputeResource")
            << host.obj.value << ": " << parent.type;

        // The parent, reached through that reference, lists the host among its hosts.
        boost::property_tree::ptree const listed = property_of(parent, "host");
        EXPECT_EQ(vin::hl::xsi_type_of(listed), "ArrayOfManagedObjectReference");
        auto const hosts_of_parent = wiz::from_ptree<vin::ArrayOfManagedObjectReference>(listed);
        ASSERT_FALSE(hosts_of_parent.empty());
        bool found = false;
        for (auto const& ref : hosts_of_parent) {
            EXPECT_EQ(ref.type, "HostSystem") << ref.value;
            // found stays true once it is set, but the loop still checks the type of every
            // reference.
            found = found || ref.value == host.obj.value;
        }
        EXPECT_TRUE(found) << host.obj.value << " is not among the hosts of " << parent.value;
    }
}

TEST_F(SimulatorCalls, ATaskResultThatIsAReferenceHasItsOwnType) {
    // Reads the parent folder of each machine; only the first machine is used.
    auto const machines = every("VirtualMachine", "parent");
    ASSERT_FALSE(machines.empty());
    ASSERT_EQ(machines[0].propSet.size(), 1u);
    vin::ManagedObjectReference const machine = machines[0].obj;
    auto const folder = wiz::from_ptree<vin::ManagedObjectReference>(machines[0].propSet[0].val.tree);
    EXPECT_EQ(folder.type, "Folder");

    // Clones into the same folder with a default spec; the name is what later confirms that the
    // result points at the clone.
    vin::TaskInfo const done = finished(vin::clone_vm__task(*connection, machine, folder, "reference-result",
                                                            vin::VirtualMachineCloneSpec()));
    ASSERT_EQ(done.state, vin::TaskInfoState::success);
    ASSERT_TRUE(done.result);
    // TaskInfo.result is an untyped value; here it holds a reference with its own type.
    EXPECT_EQ(vin::hl::xsi_type_of(done.result->tree), "ManagedObjectReference");
    auto const clone = wiz::from_ptree<vin::ManagedObjectReference>(done.result->tree);
    EXPECT_EQ(clone.type, "VirtualMachine");
    EXPECT_NE(clone.value, machine.value);
    // Reading the name through the returned reference shows that the reference names the new
    // machine.
    EXPECT_EQ(property_of(clone, "name").data(), "reference-result");
    // Removes the clone again and requires the destroy task to succeed.
    EXPECT_EQ(finished(vin::destroy__task(*connection, clone)).state, vin::TaskInfoState::success);
}

}  // namespace
