// Reference lister for the host-listing benchmark: the same listing as the
// service does (service content, login, container view over the root folder,
// every HostSystem with its name and socket count), done with govmomi.
package main

import (
	"context"
	"flag"
	"fmt"
	"net/url"
	"os"
	"sort"
	"time"

	"github.com/vmware/govmomi/session"
	"github.com/vmware/govmomi/view"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
)

func listOnce(ctx context.Context, u *url.URL) (int, int, error) {
	c, err := vim25.NewClient(ctx, soap.NewClient(u, true))
	if err != nil {
		return 0, 0, err
	}
	defer c.CloseIdleConnections()
	if err := session.NewManager(c).Login(ctx, u.User); err != nil {
		return 0, 0, err
	}
	v, err := view.NewManager(c).CreateContainerView(ctx, c.ServiceContent.RootFolder, []string{"HostSystem"}, true)
	if err != nil {
		return 0, 0, err
	}
	var hosts []mo.HostSystem
	err = v.Retrieve(ctx, []string{"HostSystem"}, []string{"name", "hardware.cpuInfo.numCpuPackages"}, &hosts)
	if err != nil {
		return 0, 0, err
	}
	if err := v.Destroy(ctx); err != nil {
		return 0, 0, err
	}
	sockets := 0
	for _, h := range hosts {
		if h.Hardware != nil {
			sockets += int(h.Hardware.CpuInfo.NumCpuPackages)
		}
	}
	return len(hosts), sockets, nil
}

func main() {
	rawURL := flag.String("url", "", "simulator /sdk address with user:password")
	runs := flag.Int("runs", 10, "timed runs after one warm-up run")
	flag.Parse()
	u, err := soap.ParseURL(*rawURL)
	if err != nil || u == nil {
		fmt.Fprintln(os.Stderr, "bad -url:", err)
		os.Exit(2)
	}
	ctx := context.Background()
	if _, _, err := listOnce(ctx, u); err != nil {
		fmt.Fprintln(os.Stderr, "warm-up failed:", err)
		os.Exit(1)
	}
	var times []float64
	hosts, sockets := 0, 0
	for i := 0; i < *runs; i++ {
		start := time.Now()
		h, s, err := listOnce(ctx, u)
		if err != nil {
			fmt.Fprintln(os.Stderr, "listing failed:", err)
			os.Exit(1)
		}
		times = append(times, float64(time.Since(start).Microseconds())/1000.0)
		hosts, sockets = h, s
	}
	sort.Float64s(times)
	fmt.Printf("hosts=%d sockets=%d median_ms=%.3f min_ms=%.3f\n", hosts, sockets, times[len(times)/2], times[0])
}
