#pragma once

// The updater as the shell uses it: the check and the install run in the
// update helper program of the application folder, so that the download,
// the signature check and the archive's extraction happen outside the
// process that holds the windows and the keyring, and the libraries they
// need are never loaded into it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "aktualisierung/protokoll.hpp"
#include "aktualisierung/suche.hpp"

namespace morvane {

// Runs the swap as administrator for the helper; success when the new
// version is in place.
using AdministratorTausch = std::function<mv::Result<void>(const AdministratorAnfrage& anfrage)>;

class HelferAktualisierer final : public Aktualisierer {
public:
    // `programm` must be an absolute path; it is started as it is, never
    // looked up. Nothing (no program found at start) fails every call.
    HelferAktualisierer(std::optional<std::filesystem::path> programm, UpdaterEinstellungen einstellungen,
                        AdministratorTausch administrator)
        : programm_(std::move(programm)), einstellungen_(std::move(einstellungen)),
          administrator_(std::move(administrator)) {}

    mv::Result<std::optional<Angebot>> suchen(const std::string& url) override;
    mv::Result<void> installieren(const Angebot& angebot) override;

    // How long a check may take in all, beyond the helper's own limit on
    // the request; after its final message the helper must end within
    // `nachlauf`. Tests shorten both.
    std::chrono::milliseconds pruefung_zusatz{std::chrono::seconds(30)};
    std::chrono::milliseconds nachlauf{std::chrono::seconds(5)};

private:
    std::optional<std::filesystem::path> programm_;
    UpdaterEinstellungen einstellungen_;
    AdministratorTausch administrator_;
};

// The helper program beside the running program (which lies directly in
// its application folder when installed); nothing without a program path.
std::optional<std::filesystem::path> updater_programm(const std::optional<std::string>& programmpfad);

}  // namespace morvane
