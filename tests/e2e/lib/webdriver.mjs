// A small W3C WebDriver client over plain HTTP on 127.0.0.1, for WebKitWebDriver: it starts the
// program itself (with the automation flag in the capabilities) and drives the program's own view.
import { createServer } from 'node:net';
import { ChildGroup } from './process.mjs';
import { seconds, sleep, waitFor } from './wait.mjs';

export const KEYS = {
  enter: '\uE007',
  escape: '\uE00C',
  backspace: '\uE003',
  delete: '\uE017',
  left: '\uE012',
  up: '\uE013',
  right: '\uE014',
  down: '\uE015',
  home: '\uE011',
  end: '\uE010',
  f2: '\uE032',
  control: '\uE009',
  shift: '\uE008',
  space: ' ',
};

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    super(`${method} ${path}: ${status} ${value?.error ?? ''} ${value?.message ?? JSON.stringify(value)}`);
    this.status = status;
    this.error = value?.error;
  }
}

// The driver process with one session on it.
export class Driver {
  constructor(group = new ChildGroup()) {
    this.group = group;
    this.base = null;
    this.session = null;
  }

  // Starts WebKitWebDriver with `env` (the program inherits it) and waits until it answers.
  async start(env) {
    for (let attempt = 0; ; attempt += 1) {
      const port = await freePort();
      this.process = this.group.start('WebKitWebDriver', 'WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env });
      this.base = `http://127.0.0.1:${port}`;
      try {
        await waitFor('WebKitWebDriver to answer', async () => {
          if (!this.process.running) throw new Error(`driver ended: ${this.process.output}`);
          const response = await fetch(`${this.base}/status`);
          return response.ok && (await response.json()).value?.ready;
        }, { timeout: seconds(20) });
        return this;
      } catch (error) {
        await this.process.stop();
        if (attempt >= 2) throw error;
      }
    }
  }

  async request(method, path, body) {
    const url = `${this.base}${path}`;
    const response = await fetch(url, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(seconds(60)),
    });
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text).value;
    } catch {
      value = text;
    }
    if (!response.ok) throw new WebDriverError(method, path, response.status, value);
    return value;
  }

  // Starts the program at `binary` with `args` and attaches to its view.
  async newSession({ browserName, binary, args }) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          browserName,
          'webkitgtk:browserOptions': { binary, args },
        },
      },
    });
    this.session = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.session) return;
    const path = `/session/${this.session}`;
    this.session = null;
    await this.request('DELETE', path).catch(() => {});
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  // --- elements --------------------------------------------------------------------------------

  // Elements matching a CSS selector, or an XPath expression when it starts with "/" or "(".
  async findAll(selector) {
    const using = /^[/(]/.test(selector) ? 'xpath' : 'css selector';
    const found = await this.request('POST', this.s('/elements'), { using, value: selector });
    return found.map((element) => new Element(this, element[ELEMENT]));
  }

  async find(selector) {
    const found = await this.findAll(selector);
    return found[0] ?? null;
  }

  // Waits until `selector` matches an element and returns it.
  async waitFind(selector, options) {
    return waitFor(`an element ${selector}`, () => this.find(selector), options);
  }

  // Waits for an element and clicks it; retried while the page re-renders it under the click.
  async click(selector, options) {
    await waitFor(`a click on ${selector}`, async () => {
      const element = await this.find(selector);
      if (!element) return false;
      await element.click();
      return true;
    }, options);
  }

  // Sends keys to whatever element has the focus in the page.
  async keys(text) {
    const active = await this.request('GET', this.s('/element/active'));
    await new Element(this, active[ELEMENT]).sendKeys(text);
  }

  async execute(script, args = []) {
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }

  async executeAsync(script, args = []) {
    return this.request('POST', this.s('/execute/async'), { script, args });
  }

  // The page's text of every element matching `css`, in document order (one call, no races with
  // a re-render between finding and reading).
  async texts(css) {
    return this.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);', [css]);
  }

  async screenshot() {
    return Buffer.from(await this.request('GET', this.s('/screenshot')), 'base64');
  }

  async title() {
    return this.request('GET', this.s('/title'));
  }

  // Waits for the page's next animation frames, so that what was rendered has been painted.
  async painted() {
    await this.executeAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));');
  }
}

export class Element {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }

  path(suffix) {
    return this.driver.s(`/element/${this.id}${suffix}`);
  }

  click() {
    return this.driver.request('POST', this.path('/click'), {});
  }

  sendKeys(text) {
    return this.driver.request('POST', this.path('/value'), { text });
  }

  clear() {
    return this.driver.request('POST', this.path('/clear'), {});
  }

  text() {
    return this.driver.request('GET', this.path('/text'));
  }

  property(name) {
    return this.driver.request('GET', this.path(`/property/${name}`));
  }

  attribute(name) {
    return this.driver.request('GET', this.path(`/attribute/${name}`));
  }

  rect() {
    return this.driver.request('GET', this.path('/rect'));
  }
}

export { sleep };
