// Help-book registration of the agent's own bundle.
#pragma once

namespace FunctModule {

void RegisterCarbonHelp();

}  // namespace FunctModule
