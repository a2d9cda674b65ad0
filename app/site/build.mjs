// Builds the dashboard's served files into one folder:
//   elements.js  the element modules bundled into one classic script
//   strings.js   the text table, generated from strings/*.json
//   fonts/       the Roboto faces the pages use
//   the static files (index.html, images, manifest, ...) copied as they are.
// Usage: node build.mjs <output dir> <node_modules dir>
import {existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {dirname, join, resolve} from 'node:path';
import {fileURLToPath} from 'node:url';
import {pseudoLocalize} from './pseudo-locale.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [outArg, modulesArg] = process.argv.slice(2);
if (!outArg || !modulesArg) {
  console.error('usage: node build.mjs <output dir> <node_modules dir>');
  process.exit(2);
}
const out = resolve(outArg);
const nodeModules = resolve(modulesArg);

const STATIC_FILES = [
  'index.html', 'async-request.js', 'manifest.json', 'help.md', 'favicon.ico',
  'icon.png', 'icon16.png', 'icon32.png', 'icon64.png', 'icon128.png', 'icon256.png',
  'icon-shadow.png', 'logo.png', 'UI_Background.jpg', 'Splash.png', 'Splash_NEW.png',
];
const FONTS = ['Roboto-Light.ttf', 'Roboto-Regular.ttf', 'Roboto-Medium.ttf', 'Roboto-Bold.ttf'];

// Language codes in the order of the table.
const LANGUAGES = ['de', 'es', 'zh-cn', 'en', 'ps', 'pt-br', 'pl', 'ko', 'fr', 'zh-tw', 'it', 'ja', 'cs', 'tr', 'pt'];
// Tooltips are left out of the pseudo-locale.
const NOT_PSEUDO = /^ui\.tooltip\.hv\./;

function stringsJs() {
  const load = (code) => JSON.parse(readFileSync(join(here, 'strings', code + '.json'), 'utf8'));
  const english = load('en');
  const all = {};
  for (const code of LANGUAGES) {
    if (code === 'ps') {
      all.ps = {};
      for (const [key, text] of Object.entries(english)) {
        if (!NOT_PSEUDO.test(key)) all.ps[key] = pseudoLocalize(text);
      }
      continue;
    }
    const texts = load(code);
    const missing = Object.keys(english).filter((k) => !(k in texts));
    const extra = Object.keys(texts).filter((k) => !(k in english));
    if (missing.length || extra.length) {
      throw new Error(`strings/${code}.json: missing [${missing}] extra [${extra}]`);
    }
    // Keys in the English order, so every table reads the same way.
    all[code] = Object.fromEntries(Object.keys(english).map((k) => [k, texts[k]]));
  }
  return '// Generated at build time from strings/*.json; do not edit.\n' +
      'var STRING_RESOURCES = ' + JSON.stringify(all, null, 2) + ';\n';
}

// The paper typography pulls in a loader of remote fonts; the local faces replace it.
const localFonts = {
  name: 'local-fonts',
  setup(build) {
    build.onResolve({filter: /^@polymer\/font-roboto\/roboto\.js$/}, () => ({path: join(here, 'src', 'fonts.js')}));
  },
};

// Leaves an unchanged file untouched, so that the build does not embed it again.
function writeIfChanged(path, data) {
  const bytes = Buffer.from(data);
  if (existsSync(path) && Buffer.compare(readFileSync(path), bytes) === 0) return;
  writeFileSync(path, bytes);
}

async function bundle() {
  const require = createRequire(join(nodeModules, 'noop.js'));
  const esbuild = require('esbuild');
  const result = await esbuild.build({
    entryPoints: [join(here, 'src', 'elements.js')],
    outfile: join(out, 'elements.js'),
    write: false,
    bundle: true,
    format: 'iife',
    target: 'es2019',
    minify: true,
    legalComments: 'none',
    nodePaths: [nodeModules],
    plugins: [localFonts],
    logLevel: 'warning',
  });
  for (const file of result.outputFiles) writeIfChanged(file.path, file.contents);
}

mkdirSync(join(out, 'fonts'), {recursive: true});
writeIfChanged(join(out, 'strings.js'), stringsJs());
for (const f of STATIC_FILES) writeIfChanged(join(out, f), readFileSync(join(here, f)));
for (const f of FONTS) {
  writeIfChanged(join(out, 'fonts', f), readFileSync(join(nodeModules, '@polymer/font-roboto-local/fonts/roboto', f)));
}
await bundle();
