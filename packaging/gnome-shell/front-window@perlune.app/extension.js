// Answers the Perlune watcher's one question on the session bus: which window
// has the focus. Only its title and application id are read. The name is
// owned on GNOME Shell's own connection, which is how the watcher tells this
// answer from any other program's.
import Gio from 'gi://Gio';
import Shell from 'gi://Shell';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const BUS_NAME = 'org.perlune.FrontWindow';
const OBJECT_PATH = '/org/perlune/FrontWindow';
const INTERFACE = `<node>
  <interface name="org.perlune.FrontWindow">
    <method name="Get">
      <arg type="b" direction="out" name="has_window"/>
      <arg type="s" direction="out" name="title"/>
      <arg type="s" direction="out" name="app_id"/>
    </method>
  </interface>
</node>`;
const MAX_TITLE = 4096;

export default class FrontWindowExtension extends Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._nameId);
        this._exported.unexport();
        this._exported = null;
    }

    Get() {
        const window = global.display.focus_window;
        if (!window)
            return [false, '', ''];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const appId = ((app && app.get_id()) || window.get_wm_class() || '').replace(/\.desktop$/, '');
        return [true, (window.get_title() || '').slice(0, MAX_TITLE), appId];
    }
}
