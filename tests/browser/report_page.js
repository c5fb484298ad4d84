// The report page in headless Chromium, as a trader uses it: it opens with no console error and
// fetches nothing outside itself, every pattern's chart draws in its pattern's colours, a wheel
// and a drag move a chart, a heading sorts the table and a row brings its chart into view.
// Usage: node report_page.js PAGE.html CHROMIUM PROFILE_DIR [SCREENSHOT.png]
'use strict';
const path = require('path');
const fs = require('fs');
const puppeteer = require('puppeteer-core');

const [pagePath, chromium, profile, shot] = process.argv.slice(2);
const failures = [];
function check(ok, what) {
  if (!ok) failures.push(what);
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--user-data-dir=' + profile];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: false, args, timeout: 60000});
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 1280, height: 900});
    const errors = [], outside = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(String(e)));
    const url = 'file://' + path.resolve(pagePath);
    await page.setRequestInterception(true);
    page.on('request', (r) => {
      const u = r.url();
      if (u === url || u.startsWith('data:') || u.startsWith('about:')) return r.continue();
      outside.push(u);
      r.abort();
    });
    await page.goto(url, {waitUntil: 'load'});
    await sleep(300);

    const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
    check(fits, 'the page fits a 1,280-pixel window without a horizontal scroll bar');

    // Every chart, brought near the window, draws its pattern's legs in their colour.
    const charts = await page.evaluate(() => {
      const d = JSON.parse(document.getElementById('qel-data').textContent);
      return d.charts.map((c) => [...new Set(c.legs.map((l) => l[0]))]);
    });
    check(charts.length > 0, charts.length + ' charts on the page');
    let drawn = 0;
    for (let k = 0; k < charts.length; ++k) {
      await page.evaluate((k) => document.getElementById('chart-' + k).scrollIntoView({block: 'center'}), k);
      await page.waitForFunction((k) => window.qelCharts && window.qelCharts['chart-' + k], {timeout: 10000}, k);
      await sleep(120);
      const seen = await page.evaluate((k, colours) => {
        const want = colours.map((c) => [1, 3, 5].map((i) => parseInt(c.substr(i, 2), 16)));
        const found = new Set();
        for (const cv of document.querySelectorAll('#chart-' + k + ' canvas')) {
          if (!cv.width || !cv.height) continue;
          const px = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
          for (let i = 0; i < px.length; i += 4)
            want.forEach((w, j) => {
              if (Math.abs(px[i] - w[0]) < 10 && Math.abs(px[i + 1] - w[1]) < 10 && Math.abs(px[i + 2] - w[2]) < 10) found.add(j);
            });
        }
        return found.size === want.length;
      }, k, charts[k]);
      if (seen) ++drawn;
      else check(false, 'chart ' + k + ' shows its legs in ' + charts[k].join(', '));
    }
    check(drawn === charts.length, drawn + ' of ' + charts.length + ' charts show their pattern in its colours');

    // Wheel and drag on the first chart move what it shows.
    await page.evaluate(() => document.getElementById('chart-0').scrollIntoView({block: 'center'}));
    await sleep(150);
    const range = () => page.evaluate(() => JSON.stringify(window.qelCharts['chart-0'].timeScale().getVisibleLogicalRange()));
    const box = await (await page.$('#chart-0 .plot')).boundingBox();
    const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    const r0 = await range();
    await page.mouse.move(cx, cy);
    await page.mouse.wheel({deltaY: -400});
    await sleep(400);
    const r1 = await range();
    check(r1 !== r0, 'a wheel zooms the chart (' + r0 + ' -> ' + r1 + ')');
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    for (let s = 1; s <= 10; ++s) await page.mouse.move(cx + 25 * s, cy);
    await page.mouse.up();
    await sleep(300);
    const r2 = await range();
    check(r2 !== r1, 'a drag pans the chart (' + r1 + ' -> ' + r2 + ')');
    // The crosshair reads the bar under the pointer.
    await page.mouse.move(cx - 100, cy);
    await sleep(150);
    const ohlc = await page.$eval('#chart-0 .ohlc', (e) => e.textContent);
    check(/^\d{4}-\d\d-\d\d.* O [\d.]+ +H [\d.]+ +L [\d.]+ +C [\d.]+$/.test(ohlc), 'the crosshair shows the date and OHLC: "' + ohlc + '"');

    // A click on a heading orders the rows by it, a second the other way round.
    const column = async (i) => page.$$eval('#patterns tbody tr', (rows, i) => rows.map((r) => parseFloat(r.cells[i].getAttribute('data-v'))), i);
    const heads = await page.$$eval('#patterns thead th', (t) => t.map((h) => h.textContent));
    const col = heads.indexOf('T1');
    const before = await column(col);
    await page.evaluate(() => window.scrollTo(0, 0));
    const th = (await page.$$('#patterns thead th'))[col];
    await th.click();
    const up = await column(col);
    await th.click();
    const down = await column(col);
    const sorted = (a, sign) => a.every((v, i) => i === 0 || sign * (v - a[i - 1]) >= 0);
    check(sorted(up, 1) && sorted(down, -1), 'the T1 heading sorts the rows up, then down');
    check(JSON.stringify(up) !== JSON.stringify(before) || JSON.stringify(down) !== JSON.stringify(before),
          'the rows are re-ordered');

    // A click on a row far down the table brings its chart into view.
    const rows = await page.$$('#patterns tbody tr');
    const last = rows[rows.length - 1];
    const target = await last.evaluate((r) => 'chart-' + r.getAttribute('data-chart'));
    await last.click();
    await sleep(300);
    const inView = await page.evaluate((id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return r.top >= -1 && r.top < window.innerHeight && r.bottom > 0;
    }, target);
    check(inView, 'a click on the last row brings ' + target + ' into view');

    // Every text of the page stands out from what it stands on: 4.5:1 at least (WCAG AA).
    const worst = await page.evaluate(() => {
      const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
      const lum = (c) => {
        const v = rgb(c).slice(0, 3).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); });
        return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
      };
      const backOf = (el) => {
        for (; el; el = el.parentElement) {
          const b = getComputedStyle(el).backgroundColor, a = rgb(b);
          if (a.length === 3 || (a.length === 4 && a[3] > 0.5)) return b;
        }
        return getComputedStyle(document.documentElement).backgroundColor || 'rgb(255,255,255)';
      };
      let low = {ratio: 21, text: ''};
      const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode()) {
        const el = n.parentElement;
        if (!n.textContent.trim() || !el || el.closest('script,style') || !el.getClientRects().length) continue;
        const a = lum(getComputedStyle(el).color), b = lum(backOf(el));
        const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
        if (ratio < low.ratio) low = {ratio, text: n.textContent.trim().slice(0, 40)};
      }
      return low;
    });
    check(worst.ratio >= 4.5, 'every text has a contrast of 4.5:1 or more (lowest ' + worst.ratio.toFixed(2) + ': "' + worst.text + '")');

    check(errors.length === 0, 'no console error' + (errors.length ? ': ' + errors.join(' | ') : ''));
    check(outside.length === 0, 'no request outside the page' + (outside.length ? ': ' + outside.join(' ') : ''));
    if (shot) {
      await page.evaluate(() => window.scrollTo(0, 0));
      await sleep(200);
      await page.screenshot({path: shot});
      fs.accessSync(shot);
    }
  } finally {
    await browser.close();
  }
  if (failures.length) {
    console.log(failures.length + ' check(s) failed');
    process.exit(1);
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
