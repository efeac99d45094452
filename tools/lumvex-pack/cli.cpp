/*
 * Registers the subcommands on one CLI11 application and lets its parse run the chosen one. Each
 * registration gets the address of the same status variable, which is returned once parse comes
 * back. Requests for help or the version, and bad arguments, leave parse as exceptions instead.
 */
#include "tools/lumvex-pack/cli.h"

#include <CLI/CLI.hpp>

#include "tools/lumvex-pack/apply_command.h"
#include "tools/lumvex-pack/check_package_command.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/info_command.h"
#include "tools/lumvex-pack/make_command.h"
#include "tools/lumvex-pack/package_command.h"
#include "tools/lumvex-pack/plan_command.h"
#include "tools/lumvex-pack/recover_command.h"
#include "tools/lumvex-pack/verify_command.h"

namespace lumvex::pack {

int RunLumvexPack(int argc, char** argv) {
    CLI::App app(
        "lumvex-pack: make, inspect, verify and apply Lumvex patch files, plan what a package "
        "would apply, and make and check whole release packages.",
        "lumvex-pack");
    app.set_version_flag("--version", std::string("lumvex-pack ") + LUMVEX_VERSION,
                         "Print the version and exit");
    app.require_subcommand(1);
    int exit_status = kExitOk;
    AddPlanCommand(app, &exit_status);
    AddMakeCommand(app, &exit_status);
    AddInfoCommand(app, &exit_status);
    AddVerifyCommand(app, &exit_status);
    AddApplyCommand(app, &exit_status);
    AddRecoverCommand(app, &exit_status);
    AddPackageCommand(app, &exit_status);
    AddCheckPackageCommand(app, &exit_status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // exit() is called here for the message it prints; its own code is dropped in favour of
        // kExitUsage.
        app.exit(e);
        return kExitUsage;
    }
    return exit_status;
}

}  // namespace lumvex::pack
