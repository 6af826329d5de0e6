/*
 * Builds the error value of the server calls and maps its short code to the German text. The
 * constructor derives the text with describe; refusal runs the same constructor and then replaces
 * the text for the codes it knows, so describe itself stays limited to the general table.
 * codeFromBody supplies the code for a failed reply before an error is built from it.
 */
#include "server/APIError.h"

#include "server/Json.h"

namespace server {

// Fields initialise in their declared order, so code_ is already filled when describe reads it.
// Declaring description_ ahead of code_ would hand describe an unset string.
APIError::APIError(std::int64_t status, std::string code)
    : status_(status), code_(std::move(code)), description_(describe(status_, code_)) {}

APIError APIError::refusal(std::string code) {
  APIError error(0, std::move(code));
  if (error.code_ == "insecure_server") {
    error.description_ =
        "Die Serveradresse ist nicht sicher: QUORVEL wird nur über https erreicht.";
  } else if (error.code_ == "invalid_address") {
    // A code matched by no branch here keeps the text the constructor gave it, with status 0 in
    // it.
    error.description_ = "Die Adresse ist ungültig oder wird nicht unterstützt.";
  } else if (error.code_ == "invalid_key") {
    error.description_ = "Der Auftragsschlüssel ist ungültig.";
  }
  return error;
}

bool APIError::isTokenCode(const std::string& code) {
  return code == "missing_token" || code == "invalid_token";
}

std::string APIError::describe(std::int64_t status, const std::string& code) {
  if (code == "invalid_credentials") return "E-Mail-Adresse oder Passwort ist nicht korrekt.";
  if (code == "use_google_login") {
    return "Dieses Konto verwendet Google für die Anmeldung. Wählen Sie „Mit Apple oder Google "
           "anmelden“.";
  }
  if (isTokenCode(code)) {
    return "Ihre Sitzung ist abgelaufen. Melden Sie sich erneut an.";
  }
  if (code == "device_not_found") return "Dieser QUORVEL-Bildschirm ist nicht mehr verfügbar.";
  if (code == "device_already_claimed") {
    return "Dieser QUORVEL-Bildschirm ist bereits einem Konto zugeordnet.";
  }
  if (code == "too_many_requests") {
    return "Zu viele Anmeldeversuche. Versuchen Sie es später erneut.";
  }
  if (code == "too_large") return "Die Datei ist größer als erlaubt.";
  if (code == "no_space") return "Auf dem Datenträger ist zu wenig Platz frei.";
  if (code == "offline") {
    return "QUORVEL ist derzeit nicht erreichbar. Prüfen Sie Ihre Internetverbindung.";
  }
  // Any other code ends up here: status 500 with "http_500" reads "(500 http_500)".
  return "QUORVEL hat einen Fehler gemeldet (" + std::to_string(status) + " " + code + ").";
}

std::string APIError::codeFromBody(std::int64_t status, const std::string& body) {
  auto parsed = json::parse(body);
  if (parsed && parsed->is_object()) {
    // The body is consulted before the status, so a 429 that brings its own "error" text keeps
    // that text.
    auto it = parsed->find("error");
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  if (status == 429) return "too_many_requests";
  return "http_" + std::to_string(status);
}

}  // namespace server
