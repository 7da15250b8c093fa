import { describe, expect, it, vi } from 'vitest';

import { FakeHost, settle } from '../../testing/fakeHost';

describe('About logo taps', () => {
  it('opens on the sixth quick tap; a pause over a second starts the count again', async () => {
    vi.useFakeTimers();
    const { TapCounter } = await import('./aboutLogic');
    const counter = new TapCounter();
    const run = (gaps: number[]) =>
      gaps.map((gap) => {
        vi.advanceTimersByTime(gap);
        return counter.tap();
      });
    expect(run([0, 900, 900, 900, 900])).toEqual([false, false, false, false, false]);
    expect(run([999])).toEqual([true]);
    expect(run([100, 100, 100, 1001, 100, 100, 100, 100])).toEqual([false, false, false, false, false, false, false, false]);
    expect(run([100])).toEqual([true]);
  });
});

describe('About update button', () => {
  async function button(host: FakeHost | null) {
    host?.install();
    const logic = await import('./aboutLogic');
    const { appStore } = await import('../../stores');
    let state = logic.IDLE;
    const labels: string[] = [];
    const control = logic.createUpdateButton(
      () => state,
      (next) => {
        state = next;
        labels.push(logic.updateLabel(next, (key) => key));
      },
    );
    return { control, labels, appStore, get: () => state };
  }

  it('an application update shows its version; the next press asks for the update screen and installs', async () => {
    const host = new FakeHost().reply('check_update', { available: true, version: '2.1.0', notes: null }).reply('download_and_install_update', null);
    const { control, labels, appStore } = await button(host);
    await control.press();
    expect(labels).toEqual(['Checking Update', 'Update Now v2.1.0']);
    await control.press();
    expect(appStore.getState().isUpdateRequired).toBe(true);
    expect(host.commands()).toEqual(['check_update', 'download_and_install_update']);
    expect(host.invokes[0].args).toEqual({ force: true });
  });

  it('a front-end update downloads and the button keeps checking', async () => {
    const host = new FakeHost()
      .reply('check_update', { available: false, version: null, notes: null })
      .reply('check_frontend_update', { available: true, version: '2.0.28' })
      .reply('download_frontend_update', null);
    const { control, labels } = await button(host);
    await control.press();
    await settle();
    expect(labels).toEqual(['Checking Update']);
    expect(host.commands()).toEqual(['check_update', 'check_frontend_update', 'download_frontend_update']);
    expect(host.invokes[1].args).toEqual({ force: false });
  });

  it.each([
    ['nothing found', new FakeHost().reply('check_update', { available: false }).reply('check_frontend_update', { available: false })],
    ['a failing check', new FakeHost().fail('check_update', 'offline')],
  ])('%s shows "No Updates Available" for 3 s, ignoring presses meanwhile', async (_name, host) => {
    vi.useFakeTimers();
    const { control, labels } = await button(host);
    await control.press();
    await control.press();
    expect(labels).toEqual(['Checking Update', 'No Updates Available']);
    await vi.advanceTimersByTimeAsync(2999);
    expect(labels).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(labels).toEqual(['Checking Update', 'No Updates Available', 'Check Update']);
  });

  it('outside the program the button does nothing', async () => {
    const { control, labels } = await button(null);
    await control.press();
    expect(labels).toEqual([]);
  });
});
