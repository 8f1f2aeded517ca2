/*
 * Loads the network transport from a shared module in a directory next to the executable, and
 * makes a port from it. The first call resolves the module's entry function, and every later call
 * reuses that result, including a failure and its reason. loadNetworkPort turns a failure into a
 * RuntimeError with PortUnavailable; otherwise it takes ownership of the port the entry returns.
 */
#include "cli/NetworkPortLoader.h"

#include <dlfcn.h>

#include <QCoreApplication>

#include "link/port/NetworkPortModule.h"
#include "link/port/RuntimeError.h"

namespace korvel::cli {

namespace {

using Entry = link::SerialPort* (*)();

// The module's entry, or nothing with *why; loaded once, never unloaded (its objects may live
// until the program ends).
Entry entry(std::string* why) {
    static std::string failure;
    // The static initialiser runs the lambda only on the first call; the path is the application
    // directory, then KORVEL_MODULE_PATH, then the module name.
    static const Entry loaded = []() -> Entry {
        const QByteArray path =
            (QCoreApplication::applicationDirPath() + QStringLiteral("/" KORVEL_MODULE_PATH "/") +
             QLatin1StringView(link::kNetworkPortModule))
                .toLocal8Bit();
        // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than later;
        // RTLD_LOCAL keeps the module's symbols out of the global scope.
        void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            failure = ::dlerror();
            return nullptr;
        }
        auto* make = reinterpret_cast<Entry>(::dlsym(module, link::kNetworkPortEntry));
        // A module that loads but lacks the entry symbol leaves failure set and make null.
        if (!make) failure = path.toStdString() + ": no " + link::kNetworkPortEntry;
        return make;
    }();
    *why = failure;
    return loaded;
}

}  // namespace

std::unique_ptr<link::SerialPort> loadNetworkPort() {
    std::string why;
    const Entry make = entry(&why);
    if (!make)
        throw link::RuntimeError(link::PortUnavailable,
                                 "the network transport cannot be loaded: " + why);
    // The unique_ptr takes ownership of the pointer the entry function returns.
    return std::unique_ptr<link::SerialPort>(make());
}

}  // namespace korvel::cli
