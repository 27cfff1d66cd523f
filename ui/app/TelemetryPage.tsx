import { TelemetryLogPage } from '../telemetry/TelemetryLogPage';

/** The shell's telemetry page: the audit log viewer. */
export function TelemetryPage() {
  return <TelemetryLogPage />;
}
