// The page's one speed-test run: the screen takes it up again when it is shown, so that the last
// results stay across visits.
import { BackendStateStore } from '../../api/BackendStateStore';
import { resolveProtocolMode } from '../../vpn/protocols';
import { runDownloadTest, runPing, runUploadTest } from './runners';
import { saveScore } from './scores';
import { createSpeedTestRun, type SpeedTestRun } from './speedTestRun';

let session: SpeedTestRun | null = null;

export function speedTestSession(): SpeedTestRun {
  session ??= createSpeedTestRun({
    getSpeedtestServer: () => BackendStateStore.getSpeedtestServer(),
    runDownloadTest,
    runUploadTest,
    runPing,
    storeSpeedtestResult: (subdomain, ping, download, upload) => BackendStateStore.storeSpeedtestResult(subdomain, ping, download, upload),
    ipinfo: () => BackendStateStore.ipinfo(),
    protocolMode: resolveProtocolMode,
    saveScore,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  });
  return session;
}
