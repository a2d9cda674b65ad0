// Simulated vSphere endpoint for the inventory tests: a stock model whose
// virtual machines get known adapter addresses. It prints "url <sdk address>",
// "uuid <instance UUID>" (empty for a single host), one line
// "host <name> <cpu packages>" per host system, one line
// "vm <name> <host name> <mac>..." per virtual machine, then "ready", and
// serves until its standard input closes.
package main

import (
	"bufio"
	"crypto/tls"
	"flag"
	"fmt"
	"io"
	"os"
	"sort"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
)

func main() {
	esx := flag.Bool("esx", false, "a single host without instance UUID instead of a vCenter")
	orphan := flag.Bool("orphan", false, "remove the first virtual machine from its host's vm list")
	useTLS := flag.Bool("tls", false, "serve HTTPS with a self-signed certificate")
	standalone := flag.Int("hosts", 0, "a vCenter of this many standalone hosts without machines instead of the stock one")
	flag.Parse()

	model := simulator.VPX()
	if *esx {
		model = simulator.ESX()
	} else if *standalone > 0 {
		model.Cluster = 0
		model.ClusterHost = 0
		model.Host = *standalone
		model.Machine = 0
	}
	defer model.Remove()
	if err := model.Create(); err != nil {
		fmt.Fprintln(os.Stderr, "model:", err)
		os.Exit(1)
	}
	model.Service.TLS = nil
	if *useTLS {
		model.Service.TLS = new(tls.Config)
	}
	server := model.Service.NewServer()
	defer server.Close()

	var hosts []*simulator.HostSystem
	for _, e := range simulator.Map.All("HostSystem") {
		hosts = append(hosts, e.(*simulator.HostSystem))
	}
	sort.Slice(hosts, func(i, j int) bool { return hosts[i].Name < hosts[j].Name })

	var vms []*simulator.VirtualMachine
	for _, e := range simulator.Map.All("VirtualMachine") {
		vms = append(vms, e.(*simulator.VirtualMachine))
	}
	sort.Slice(vms, func(i, j int) bool { return vms[i].Name < vms[j].Name })

	out := bufio.NewWriter(os.Stdout)
	fmt.Fprintf(out, "url %s\n", server.URL.String())
	instance := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance)
	fmt.Fprintf(out, "uuid %s\n", instance.Content.About.InstanceUuid)
	for _, h := range hosts {
		fmt.Fprintf(out, "host %s %d\n", h.Name, h.Hardware.CpuInfo.NumCpuPackages)
	}
	for i, vm := range vms {
		// The model's machines share their device objects: give each its own adapters.
		var cards []*types.VirtualEthernetCard
		for n, d := range vm.Config.Hardware.Device {
			if c, ok := d.(types.BaseVirtualEthernetCard); ok {
				own := &types.VirtualE1000{VirtualEthernetCard: *c.GetVirtualEthernetCard()}
				vm.Config.Hardware.Device[n] = own
				cards = append(cards, &own.VirtualEthernetCard)
			}
		}
		if len(cards) == 0 {
			continue
		}
		cards[0].MacAddress = fmt.Sprintf("00:50:56:ab:cd:%02x", 0x10+i)
		if i == len(vms)-1 {
			// The last machine carries a second adapter; the searched address is on it.
			second := &types.VirtualE1000{VirtualEthernetCard: *cards[0]}
			second.Key = cards[0].Key + 1
			second.MacAddress = "00:50:56:ab:cd:ef"
			vm.Config.Hardware.Device = append(vm.Config.Hardware.Device, second)
			cards = append(cards, &second.VirtualEthernetCard)
		}
		host := simulator.Map.Get(*vm.Runtime.Host).(*simulator.HostSystem)
		if *orphan && i == 0 {
			var kept []types.ManagedObjectReference
			for _, ref := range host.Vm {
				if ref != vm.Self {
					kept = append(kept, ref)
				}
			}
			host.Vm = kept
		}
		fmt.Fprintf(out, "vm %s %s", vm.Name, host.Name)
		for _, c := range cards {
			fmt.Fprintf(out, " %s", c.MacAddress)
		}
		fmt.Fprintln(out)
	}
	fmt.Fprintln(out, "ready")
	out.Flush()
	io.Copy(io.Discard, os.Stdin)
}
