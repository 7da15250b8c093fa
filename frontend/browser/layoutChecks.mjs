// What a person sees as broken in the window's chrome and screens, checked on a page of the built
// front end in headless Chromium: each function answers a list of problems (empty when all is
// well). Those that take `page` drive it; the others run inside the page (`page.evaluate`).

// Waits until the tab indicator has finished sliding, so that a check or a screenshot sees where
// it comes to rest.
export async function settleTabIndicator(page) {
  await page.evaluate(async () => {
    const indicator = document.querySelector('[data-tab-indicator]');
    if (indicator) await Promise.all(indicator.getAnimations().map((animation) => animation.finished.catch(() => {})));
  });
}

// The indicator lies under the selected tab. No tab is selected while a screen that is no tab is
// shown (the indicator then stays where it was).
export function tabIndicatorProblems() {
  const indicator = document.querySelector('[data-tab-indicator]');
  const selected = document.querySelector('[data-tab][aria-selected="true"]');
  if (!indicator || !selected) return [];
  const under = indicator.getBoundingClientRect();
  const tab = selected.getBoundingClientRect();
  const offset = under.left + under.width / 2 - (tab.left + tab.width / 2);
  return Math.abs(offset) > 2 ? [`the tab indicator lies ${Math.round(offset)} px beside the selected tab "${selected.dataset.tab}"`] : [];
}

// An image that could not be loaded is drawn nowhere (an empty image shows as its outline).
export function brokenImageProblems() {
  const problems = [];
  for (const image of document.images) {
    const style = getComputedStyle(image);
    const box = image.getBoundingClientRect();
    if (style.visibility === 'hidden' || style.display === 'none' || box.width === 0 || box.height === 0) continue;
    if (image.complete && image.naturalWidth === 0) problems.push(`a broken image is drawn (${image.getAttribute('src')?.slice(0, 60)})`);
  }
  return problems;
}

// A Settings row's title beside a dropdown stays on one line.
export function dropdownRowTitleProblems() {
  const problems = [];
  for (const row of document.querySelectorAll('[data-setting]')) {
    if (!row.querySelector('[role="button"]') || row.dataset.setting === 'expert') continue;
    const title = row.querySelector('[data-setting-title]');
    if (!title) continue;
    const range = document.createRange();
    range.selectNodeContents(title);
    const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    if (lines > 1) problems.push(`"${title.textContent}" wraps onto ${lines} lines at ${window.innerWidth} px`);
  }
  return problems;
}

// A device's line on My Account shows whole when it fits the card.
export function deviceLineProblems() {
  const problems = [];
  for (const line of document.querySelectorAll('[data-device-text]')) {
    const card = line.parentElement.getBoundingClientRect();
    if (line.scrollWidth > line.clientWidth + 1 && line.scrollWidth < card.width - 40) {
      problems.push(`"${line.textContent.trim()}" is cut at ${line.clientWidth} px in a card ${Math.round(card.width)} px wide`);
    }
  }
  return problems;
}

// Scrolls a Settings row under the header's title and compares the title area with the row there
// and with the screen's content hidden: an opaque header looks the same.
export async function headerShowThroughProblems(page) {
  const placed = await page.evaluate(() => {
    const handle = document.querySelector('[data-drag-handle]');
    // The Settings column's own scroll area (the screen's frame around it scrolls too, but has no room).
    const scroller = [...document.querySelectorAll('*')]
      .filter((element) => getComputedStyle(element).overflowY === 'auto' && element.querySelector('[data-setting]'))
      .sort((a, b) => b.scrollHeight - b.clientHeight - (a.scrollHeight - a.clientHeight))[0];
    if (scroller) scroller.dataset.scrolledUnderHeader = '';
    if (!handle || !scroller) return null;
    const top = handle.getBoundingClientRect().top;
    const room = scroller.scrollHeight - scroller.clientHeight;
    for (const title of scroller.querySelectorAll('[data-setting-title]')) {
      const target = scroller.scrollTop + title.getBoundingClientRect().top - top - 8;
      if (target >= 0 && target <= room) {
        scroller.scrollTop = target;
        return true;
      }
    }
    return false;
  });
  if (placed === null) return ['no header or scrolling Settings to look at'];
  if (!placed) return ['no Settings row could be scrolled under the header'];
  const clip = await page.evaluate(() => {
    const box = document.querySelector('[data-drag-handle]').getBoundingClientRect();
    return { x: Math.ceil(box.left), y: Math.ceil(box.top) + 2, width: Math.floor(box.width), height: Math.floor(box.height) - 4 };
  });
  const over = await page.screenshot({ clip });
  await page.evaluate(() => (document.querySelector('[data-scrolled-under-header]').style.visibility = 'hidden'));
  const bare = await page.screenshot({ clip });
  await page.evaluate(() => (document.querySelector('[data-scrolled-under-header]').style.visibility = ''));
  return over.equals(bare) ? [] : ['the content scrolled beneath the header shows through its title'];
}
