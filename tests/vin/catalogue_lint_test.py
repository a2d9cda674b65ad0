"""Lint of the checked-in vSphere catalogue, read through the generator's own model so that it
sees exactly what the build sees. Each check catches a transcription fault that the generator
itself would let through (it already refuses unknown types and keys, duplicate names and by-value
cycles)."""

import collections
import os
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import gen_bindings  # noqa: E402

MODEL = gen_bindings.Model(os.path.join(ROOT, "vin", "catalogue"), "vin", 64)

# Schema words of the ArrayOf containers over simple types: (element type, element tag).
SIMPLE_ARRAYS = {
    "ArrayOfBoolean": ("boolean", "boolean"), "ArrayOfByte": ("byte", "byte"), "ArrayOfShort": ("short", "short"),
    "ArrayOfInt": ("int", "int"), "ArrayOfLong": ("long", "long"), "ArrayOfFloat": ("float", "float"),
    "ArrayOfDouble": ("double", "double"), "ArrayOfString": ("string", "string"),
    "ArrayOfAnyType": ("anyType", "anyType"), "ArrayOfDateTime": ("dateTime", "dateTime"),
    "ArrayOfAnyURI": ("string", "anyURI"),
}


def listed_types():
    """Catalogue types proper: every class but the generated request and response classes."""
    return {n: t for n, t in MODEL.types.items() if t.operation is None}


def is_container_class(name):
    return name.startswith("ArrayOf") or name == "DynamicArray"


class Totals(unittest.TestCase):
    def test_counts_per_kind(self):
        types = listed_types()
        faults = [n for n in types if MODEL.is_fault(n)]
        containers = [n for n in types if is_container_class(n)]
        data = len(types) - len(faults) - len(containers)
        ops = MODEL.ops.values()
        self.assertEqual(
            (len(types), data, len(faults), len(containers), len(MODEL.enums), len(MODEL.ops),
             sum(1 for o in ops if o.result)),
            (3047, 1886, 687, 474, 298, 720, 442))
        self.assertEqual(len(MODEL.faults), 687)


class Shapes(unittest.TestCase):
    def test_containers_hold_one_list_of_their_element(self):
        for name, t in listed_types().items():
            if not is_container_class(name):
                continue
            with self.subTest(container=name):
                self.assertEqual(t.base, "Object")
                self.assertEqual(len(t.members), 1)
                m = t.members[0]
                self.assertEqual(m.occurs, "0..n")
                if name == "DynamicArray":
                    expected = ("anyType", "val")
                else:
                    element = name[len("ArrayOf"):]
                    expected = SIMPLE_ARRAYS.get(name, (element, element))
                self.assertEqual((m.type, m.name), expected)
        bases = {t.base for t in MODEL.types.values()}
        self.assertFalse([b for b in bases if is_container_class(b)], "a class derives from a container")

    def test_bases(self):
        roots = {"DynamicData", "ManagedObjectReference", "DynamicProperty"}
        for name, t in listed_types().items():
            if is_container_class(name):
                continue
            with self.subTest(type=name):
                if name == "MethodFault":
                    self.assertEqual(t.base, "Exception")
                elif t.base == "Object":
                    self.assertIn(name, roots)
                else:
                    # Every other class reaches DynamicData or MethodFault.
                    top = t
                    while top.base in MODEL.types:
                        top = MODEL.types[top.base]
                    self.assertIn(top.name, {"DynamicData", "MethodFault"})

    def test_operations(self):
        functions = collections.Counter(op.function for op in MODEL.ops.values())
        self.assertEqual([f for f, n in functions.items() if n > 1], [])
        for op in MODEL.ops.values():
            self.assertNotIn("connection", [p.name for p in op.params], op.name)
        # Snake case of capital runs, `_Task`, and lower-case operations; request and response names.
        cases = [
            ("GetVRPofVM", "get_vr_pof_vm", "GetVRPofVMRequestType", "GetVRPofVMResponse"),
            ("GetChildRPforHub", "get_child_r_pfor_hub", "GetChildRPforHubRequestType", "GetChildRPforHubResponse"),
            ("HostConfigVFlashCache", "host_config_v_flash_cache", "HostConfigVFlashCacheRequestType",
             "HostConfigVFlashCacheResponse"),
            ("CertMgrRefreshCACertificatesAndCRLs_Task", "cert_mgr_refresh_ca_certificates_and_cr_ls__task",
             "CertMgrRefreshCACertificatesAndCRLsRequestType", "CertMgrRefreshCACertificatesAndCRLs_TaskResponse"),
            ("unregisterVApp_Task", "unregister_v_app__task", "unregisterVAppRequestType",
             "unregisterVApp_TaskResponse"),
            ("AddStandaloneHost_Task", "add_standalone_host__task", "AddStandaloneHostRequestType",
             "AddStandaloneHost_TaskResponse"),
        ]
        for name, function, request, response in cases:
            with self.subTest(operation=name):
                op = MODEL.ops[name]
                self.assertEqual((op.function, op.request, op.response), (function, request, response))
                self.assertIn(request, MODEL.types)
                self.assertIn(response, MODEL.types)

    def test_buckets(self):
        cases = {"SelectionSpec": 4, "MethodFault": 12, "SharesLevel": 43, "ArrayOfBoolean": 54, "DestroyView": 28,
                 "RetrieveServiceContent": 48, "DestroyViewResponse": 40, "VirtualMachineConfigInfo": 33,
                 "HasPrivilegeOnEntity": 53, "HasPrivilegeOnEntityResponse": 62}
        for name, bucket in cases.items():
            self.assertEqual(gen_bindings.bucket_of(name, 64), bucket, name)


class Derived(unittest.TestCase):
    def test_poly_exactly_when_subclassed(self):
        bases = {t.base for t in MODEL.types.values()}
        for name in ["MethodFault", "Description", "VirtualDeviceBackingInfo", "VirtualDeviceBusSlotInfo",
                     "DistributedVirtualSwitchHostMemberBacking", "UserSearchResult", "ClusterSlotPolicy",
                     "AlarmExpression", "Event"]:
            self.assertTrue(MODEL.is_poly(name), name)
        for name in ["ScheduledTaskDetail", "VMwareDVSConfigSpec", "OptionDef", "ManagedObjectReference"]:
            self.assertFalse(MODEL.is_poly(name), name)
        self.assertEqual({n for n in MODEL.types if MODEL.is_poly(n)}, bases & set(MODEL.types))

    def test_container_interface(self):
        positives = ["GuestRegValueMultiStringSpec", "ArrayOfBoolean", "HasPrivilegeOnEntityResponse",
                     "HostScsiTopology", "ClusterFailoverHostAdmissionControlPolicy", "AndAlarmExpression",
                     "HostTpmEventDetails", "DynamicArray", "ReadNextEventsResponse"]
        negatives = ["ClusterVmGroup", "DvsPortCreatedEvent", "PerfMetricIntSeries", "RoleAddedEvent",
                     "ConflictingConfiguration", "GenericDrsFault", "CurrentTimeResponse", "DestroyViewResponse"]
        for name in positives:
            self.assertIsNotNone(MODEL.container_member(MODEL.types[name]), name)
        for name in negatives:
            self.assertIsNone(MODEL.container_member(MODEL.types[name]), name)
        for name in MODEL.faults:
            self.assertIsNone(MODEL.container_member(MODEL.types[name]), name)

    def test_renamed_identifiers_keep_their_tags(self):
        cases = [("MetricAlarmExpression", "operator", "operator_"), ("VirtualMachineConfigInfo", "template", "template_"),
                 ("ScsiLunDurableName", "namespace", "namespace_"), ("ArrayOfInt", "int", "int_"),
                 ("ArrayOfLong", "long", "long_"), ("OvfConsumerFault", "message", "message_"),
                 ("GuestRegValueMultiStringSpec", "value", "value_")]
        for owner, tag, ident in cases:
            members = {m.name: m for m in MODEL.types[owner].members}
            self.assertEqual(members[tag].ident, ident, owner)


if __name__ == "__main__":
    unittest.main()
