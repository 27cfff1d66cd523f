import { TelemetryLogPage } from '../profile/telemetry/TelemetryLogPage';

/** The shell's telemetry page: the audit log viewer. */
export function TelemetryPage() {
  return <TelemetryLogPage />;
}
