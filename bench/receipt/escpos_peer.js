// The peer of the raw renderer's benchmark: the receipt of raw_render_bench.cpp
// built with esc-pos-encoder, its pictures decoded from their Base64 PNG files with
// pngjs, `count` times in this process after one warm-up; prints the seconds of the
// `count` renders and the size of one stream.
//
//   node escpos_peer.js MODULES LOGO.b64 PHOTO.b64 COUNT

const path = require('path');
const fs = require('fs');
const [modules, logoFile, photoFile, countText] = process.argv.slice(2);
const EscPosEncoder = require(path.join(modules, 'esc-pos-encoder'));
const {PNG} = require(path.join(modules, 'pngjs'));

const logoText = fs.readFileSync(logoFile, 'ascii');
const photoText = fs.readFileSync(photoFile, 'ascii');
const items = 190;

// 512 dots across; the encoder wants heights in whole groups of 8 rows.
function picture(encoder, base64) {
  const png = PNG.sync.read(Buffer.from(base64, 'base64'));
  const height = Math.ceil(Math.round(512 * png.height / png.width) / 8) * 8;
  encoder.align('left').image({data: png.data, width: png.width, height: png.height}, 512, height, 'threshold', 50);
}

function render() {
  const encoder = new EscPosEncoder({columns: 42, imageMode: 'raster'});
  encoder.initialize().codepage('auto');
  encoder.align('center').bold(true).width(2).height(2).line('Corner Shop').width(1).height(1).bold(false);
  encoder.font('B').line('12 Harbour Street, Dunmore').font('A');
  picture(encoder, logoText);
  encoder.align('left');
  for (let i = 0; i < items; ++i) {
    if (i % 10 === 9) {
      encoder.rule();
      continue;
    }
    encoder.table([{width: 29, align: 'left'}, {width: 13, align: 'right'}],
                  [[`Item ${i + 1} glossy print 10x15`, `${i % 9 + 1} x ${i % 7 + 1}.25 €`]]);
  }
  encoder.bold(true).table([{width: 29, align: 'left'}, {width: 13, align: 'right'}], [['Total', '1,234.50 €']]).bold(false);
  encoder.align('center');
  encoder.barcode('4006381333931', 'ean13', 104);
  encoder.barcode('Receipt 42', 'code128', 104);
  encoder.barcode('QUILLET-42', 'code39', 104);
  encoder.barcode('03600029145', 'upca', 104);
  picture(encoder, photoText);
  encoder.cut();
  return encoder.encode();
}

const count = Number(countText);
const size = render().length;
const start = process.hrtime.bigint();
let total = 0;
for (let i = 0; i < count; ++i) total += render().length;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
if (total !== size * count) throw new Error('the streams differ in size');
console.log(`${seconds} ${size}`);
