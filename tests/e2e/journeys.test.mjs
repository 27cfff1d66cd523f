// Journeys through the whole app as a careful user takes them: every protection of the
// protections page used once from the interface, against loopback stand-ins for the
// three cloud providers, an Ollama runtime, W&B, a SIEM collector and a microphone, with
// a canary key for every provider in the private keyring. Each protection's audit trail
// is checked where it lands: the log file, the W&B trace calls, the SIEM posts. At the
// end no canary may be anywhere but at its own provider.
//
// The journeys run in this order in this one process, on one data folder and one
// keyring: each starts where the one before left the app. Their stand-ins and shared
// state are in journeys-support.mjs.
import './journey-threats.mjs';
import './journey-channel-controls.mjs';
import './journey-canary-check.mjs';
