// Times the storing half of a host listing: replacing one hypervisor's host rows
// with a fresh listing of N hosts in the database of a data directory (bench/road_load.sh runs it on
// the one its service used).
//
//   road_store_bench <data directory> [hosts] [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/inventory/contact_time.h"
#include "app/inventory/host_rows.h"
#include "app/inventory/hypervisor.h"
#include "app/secrets/master_key.h"
#include "app/store/database.h"
#include "app/store/host.h"
#include "app/store/orm.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: road_store_bench <data directory> [hosts] [runs]\n");
        return 2;
    }
    qo::detail::set_database_path(std::string(argv[1]) + "/main.db");
    qo::detail::set_master_key_path(std::string(argv[1]) + "/master.key");
    int const hosts = argc > 2 ? std::stoi(argv[2]) : 2000;
    int const runs = argc > 3 ? std::stoi(argv[3]) : 5;

    qo::hypervisor owner;
    owner.name = "store-bench";
    owner.type = "other";
    int const id = qo::detail::orm_base<qo::hypervisor>::_insert_impl(owner);

    std::vector<double> times;
    for (int run = 0; run <= runs; ++run) {
        std::vector<qo::host> rows(static_cast<std::size_t>(hosts));
        for (int i = 0; i < hosts; ++i) {
            rows[i].name = "DC0_H" + std::to_string(i);
            rows[i].ident = "dbed6e0c-bd88-4ef6-b594-21283e1c677f";
            rows[i].num_sockets = 2;
            rows[i].hypervisor = id;
            rows[i].lastContactTime = qo::detail::contact_time_now();
        }
        auto const start = std::chrono::steady_clock::now();
        qo::detail::replace_host_rows(id, rows);
        std::chrono::duration<double, std::milli> const took = std::chrono::steady_clock::now() - start;
        if (run > 0) times.push_back(took.count());  // the first run creates the table
    }
    qo::detail::orm_base<qo::hypervisor>::delete_item(id);
    std::sort(times.begin(), times.end());
    std::printf("rows=%d median_ms=%.3f min_ms=%.3f\n", hosts, times[times.size() / 2], times.front());
}
