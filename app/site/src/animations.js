// Page and dialog animations.
import {NeonAnimationBehavior} from '@polymer/neon-animation/neon-animation-behavior.js';
import {Polymer} from '@polymer/polymer/lib/legacy/polymer-fn.js';

function keyframeAnimation(name, frames, timing) {
  Polymer({
    is: name,
    behaviors: [NeonAnimationBehavior],
    configure(config) {
      const t = Object.assign(this.timingFromConfig(config), timing || {});
      this._effect = new KeyframeEffect(config.node, frames, t);
      return this._effect;
    },
  });
}

const GLIDE = {duration: 300, easing: 'ease-out', fill: 'both'};

keyframeAnimation('fade-left-animation', [
  {opacity: '1', transform: 'none'},
  {opacity: '0', transform: 'translateX(-50pt)'},
]);
keyframeAnimation('fade-in-from-right-animation', [
  {opacity: '0', transform: 'translateX(50pt)'},
  {opacity: '1', transform: 'none'},
]);
keyframeAnimation('glide-in-animation', [
  {opacity: '0', transform: 'translateY(20px)'},
  {opacity: '1', transform: 'translateY(0px)'},
], GLIDE);
keyframeAnimation('glide-out-animation', [
  {opacity: '1', transform: 'translateY(0px)'},
  {opacity: '0', transform: 'translateY(20px)'},
], GLIDE);
