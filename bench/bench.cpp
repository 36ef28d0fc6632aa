// SPDX-License-Identifier: GPL-3.0-or-later
// kapikarti-bench: the benchmark driver run by scripts/bench. Each command prints rows of the
// results table (| figure | size | backend | measured | baseline | ratio | target | met |) on
// standard output and its raw figures on standard error. See bench/README.md.
//   kapikarti-bench startup --db DB --size LABEL --station BIN --config INI [--runs N]
//                           [--targets yes] -- CLIENT ARGS...
//   kapikarti-bench startup-phases --db DB --size LABEL --station BIN --config INI [--runs N]
//                           -- CLIENT ARGS...
//   kapikarti-bench card --db DB --size LABEL --users FILE [--reads N]
//   kapikarti-bench lookup --users FILE [--users FILE...] [--iterations N]
//   kapikarti-bench filter-sort --db DB --size LABEL [--runs N]
//   kapikarti-bench export --db DB --size LABEL [--runs N]
//   kapikarti-bench event-loop --users FILE
//   kapikarti-bench intake --db DB --size LABEL --users FILE --big-users FILE [--flood N]
//   kapikarti-bench delivery --db DB [--size LABEL] [--records N] [--rtt MS] [--live N]
//   kapikarti-bench delay-proxy --to HOST:PORT [--delay ROUND_TRIP_MS]   (runs until killed)
// DB: sqlite:FILE or pg:HOST:PORT:DATABASE (PGUSER, PGPASSWORD from the environment).
#include "Bench.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    // As the station's own main: the database drivers read the zone file once, not per value.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString command = arguments.value(1);
    try {
        const Bench::Options options(arguments.mid(2));
        if (command == QLatin1String("startup"))
            return Bench::startup(options);
        if (command == QLatin1String("startup-phases"))
            return Bench::startupPhases(options);
        if (command == QLatin1String("card"))
            return Bench::cardRead(options);
        if (command == QLatin1String("lookup"))
            return Bench::lookup(options);
        if (command == QLatin1String("filter-sort"))
            return Bench::filterSort(options);
        if (command == QLatin1String("export"))
            return Bench::csvExport(options);
        if (command == QLatin1String("event-loop"))
            return Bench::eventLoop(options);
        if (command == QLatin1String("intake"))
            return Bench::intake(options);
        if (command == QLatin1String("delivery"))
            return Bench::delivery(options);
        if (command == QLatin1String("delay-proxy"))
            return Bench::delayProxy(options);
        std::fputs("usage: kapikarti-bench "
                   "startup|startup-phases|card|lookup|filter-sort|export|event-loop|intake|"
                   "delivery|delay-proxy OPTIONS "
                   "(see bench/bench.cpp)\n",
                   stderr);
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kapikarti-bench %s: %s\n", qPrintable(command), error.what());
        return 1;
    }
}
