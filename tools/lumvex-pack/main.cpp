// lumvex-pack: the operator's tool for patch packages.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/lumvex-pack/apply_command.h"
#include "tools/lumvex-pack/exit_codes.h"
#include "tools/lumvex-pack/info_command.h"
#include "tools/lumvex-pack/make_command.h"
#include "tools/lumvex-pack/plan_command.h"
#include "tools/lumvex-pack/verify_command.h"

int main(int argc, char** argv) {
    CLI::App app("lumvex-pack: make, inspect, verify and apply Lumvex patch packages.",
                 "lumvex-pack");
    app.require_subcommand(1);
    int exit_status = lumvex::pack::kExitOk;
    lumvex::pack::AddPlanCommand(app, &exit_status);
    lumvex::pack::AddMakeCommand(app, &exit_status);
    lumvex::pack::AddInfoCommand(app, &exit_status);
    lumvex::pack::AddVerifyCommand(app, &exit_status);
    lumvex::pack::AddApplyCommand(app, &exit_status);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return lumvex::pack::kExitUsage;
    }
    return exit_status;
}
